// Drives a kavelo-headless process: one JSON line per command, replies matched by id,
// events collected in order. Shared by every headless test.
import { spawn } from 'node:child_process';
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

// `options` is either a list of command-line options (a fresh data folder is added), or
// { program, args, env, dataDir } where args are passed as they are.
export function startHeadless(options = []) {
  const { program = headlessPath, args = [], env = {} } = Array.isArray(options) ? {} : options;
  let dataDir = Array.isArray(options) ? undefined : options.dataDir;
  let commandLine = args;
  if (Array.isArray(options)) {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelo-headless-'));
    commandLine = ['--data-dir', dataDir, ...options];
  }
  const child = spawn(program, commandLine, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  running.add(child);
  const lines = [];
  const waiters = [];
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    // When it came, for tests of timing; not enumerable, so whole-message comparisons hold.
    Object.defineProperty(message, 'receivedAt', { value: performance.now() });
    lines.push(message);
    for (const waiter of [...waiters]) {
      if (waiter.match(message)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(message);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    running.delete(child);
    resolve({ code, signal });
  }));
  let nextId = 1;

  function waitFor(match, what = 'a line', timeoutMs = 20_000) {
    const found = lines.find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}; stderr:\n${stderr}`)), timeoutMs);
      waiters.push({ match, resolve: (message) => { clearTimeout(timer); resolve(message); } });
    });
  }

  return {
    child,
    dataDir,
    lines,
    exited,
    stderr: () => stderr,
    // A raw line, for tests of what the process does with bad input.
    sendLine(text) { child.stdin.write(`${text}\n`); },
    send(cmd, args, window) {
      const id = nextId++;
      const request = { id, cmd };
      if (args !== undefined) request.args = args;
      if (window !== undefined) request.window = window;
      child.stdin.write(`${JSON.stringify(request)}\n`);
      return id;
    },
    reply(id) { return waitFor((m) => m.id === id && !('event' in m), `reply ${id}`); },
    call(cmd, args, window) { return this.reply(this.send(cmd, args, window)); },
    event(name) { return waitFor((m) => m.event === name, `event ${name}`); },
    events(name) { return lines.filter((m) => m.event === name); },
    until: waitFor,
    // Ends the input and answers the exit code; a crash or a sanitizer report fails here.
    async close() {
      if (child.exitCode === null && child.signalCode === null) child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      const { code, signal } = await exited;
      clearTimeout(timer);
      if (code !== 0) throw new Error(`kavelo-headless ended with ${code ?? signal}; stderr:\n${stderr}`);
      return code;
    },
  };
}
