// Drives a kavelo-headless process: one JSON line per command, replies matched by id.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const headlessPath = process.env.KAVELO_HEADLESS ?? path.resolve(here, '../../build/bin/kavelo-headless');

const running = new Set();

// Ends every process a test left running, so a failed assertion cannot hang the run.
export function stopAll() {
  for (const child of running) child.kill('SIGKILL');
  running.clear();
}

export function startHeadless(options = []) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelo-headless-'));
  const child = spawn(headlessPath, ['--data-dir', dataDir, ...options], { stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    lines.push(message);
    for (const waiter of waiters.splice(0)) waiter();
  });
  running.add(child);
  const exited = once(child, 'exit').then(([code]) => {
    running.delete(child);
    return code;
  });
  let nextId = 1;

  async function until(predicate, timeout = 10_000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const found = lines.find(predicate);
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`no such line; stderr:\n${stderr}`);
      await Promise.race([
        new Promise((resolve) => waiters.push(resolve)),
        new Promise((resolve) => setTimeout(resolve, 100)),
      ]);
    }
  }

  return {
    child, dataDir, lines, exited,
    send(text) { child.stdin.write(`${text}\n`); },
    async call(cmd, args, window) {
      const id = nextId++;
      const request = { id, cmd };
      if (args !== undefined) request.args = args;
      if (window !== undefined) request.window = window;
      child.stdin.write(`${JSON.stringify(request)}\n`);
      return until((line) => line.id === id);
    },
    events(name) { return lines.filter((line) => line.event === name); },
    until,
    async close() {
      child.stdin.end();
      return exited;
    },
  };
}
