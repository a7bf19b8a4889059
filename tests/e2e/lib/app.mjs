// Starts the real desktop program with its own data folder and home, and connects to its
// web views over the DevTools protocol.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repository = path.resolve(here, '../../..');
export const programPath = process.env.KAVELO_PROGRAM ?? path.join(repository, 'build/bin/kavelo');

export function temporaryHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'kavelo-e2e-'));
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  return port;
}

export function programEnvironment(home, display, extra = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
    KAVELO_DATA_DIR: path.join(home, 'kavelo'),
    KAVELO_TEST_HOOKS: '1',
    // Keep the start-up update check on this machine: nothing listens there.
    KAVELO_UPDATE_BASE_URL: 'http://127.0.0.1:9',
    // A stand-in for the default browser that records what it was asked to open.
    PATH: `${path.join(here, 'bin')}:${process.env.PATH}`,
    KAVELO_OPENED_LOG: path.join(home, 'opened.log'),
    ...extra,
  };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  if (display) env.DISPLAY = display;
  else env.QT_QPA_PLATFORM = 'offscreen';
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Runs the program once more with `args`, as a user starting it a second time would.
export function startAgain(home, display, args) {
  const result = spawnSync(programPath, args, {
    env: programEnvironment(home, display),
    encoding: 'utf8',
    timeout: 30_000,
  });
  return { code: result.status, stderr: result.stderr };
}

export async function launchProgram({ display = null, args = [], home = temporaryHome(), extraEnv = {} } = {}) {
  const port = await freePort();
  const env = programEnvironment(home, display, {
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    ...extraEnv,
  });
  const startedAt = Date.now();
  const child = spawn(programPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (chunk) => { log += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));

  const browser = await connect(port, child);
  const app = {
    child, home, port, browser, startedAt, exited,
    log: () => log,
    async page(label) {
      for (let attempt = 0; attempt < 200; attempt += 1) {
        for (const context of browser.contexts()) {
          for (const page of context.pages()) {
            const found = await page
              .evaluate(() => window.__KAVELO__ && window.__KAVELO__.label)
              .catch(() => null);
            if (found === label) return page;
          }
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error(`no page for window ${label}\n${log}`);
    },
    async invoke(label, command, args) {
      const page = await app.page(label);
      return page.evaluate(
        ([c, a]) => window.__KAVELO__.invoke(c, a).then(
          (ok) => ({ ok }),
          (error) => ({ error }),
        ),
        [command, args],
      );
    },
    async stop() {
      await browser.close().catch(() => {});
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
  return app;
}

async function connect(port, child) {
  const deadline = Date.now() + 30_000;
  let lastError;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`the program ended early with ${child.exitCode}`);
    try {
      return await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true });
    } catch (error) {
      lastError = error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  throw lastError;
}

export async function waitFor(check, { timeout = 10_000, interval = 50, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}
