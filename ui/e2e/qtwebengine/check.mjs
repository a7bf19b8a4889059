// Runs the production build in Qt WebEngine itself (Chromium 102 on Debian 12),
// outside the desktop shell, with the bridge test double: the browser tests use
// a newer Chromium, this proves the bundle and its parsing rules on the real
// engine. Builds a one-file viewer with g++ and pkg-config. Not part of
// `npm run test:e2e`; run with `npm run check:qtwebengine` after `npm run build`.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { bridgeDoubleScript, serveBuild } from '../harness.mjs';

const workDir = mkdtempSync(join(tmpdir(), 'kavelo-qtwebengine-'));
const viewer = join(workDir, 'viewer');
const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'Qt6WebEngineWidgets', 'Qt6Widgets'], { encoding: 'utf8' }).trim().split(/\s+/);
execFileSync('g++', ['-std=c++17', '-fPIC', new URL('viewer.cpp', import.meta.url).pathname, '-o', viewer, ...flags], { stdio: 'inherit' });

const port = 9300 + Math.floor(Math.random() * 500);
const server = await serveBuild();
const child = spawn(viewer, ['about:blank'], {
  env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
  stdio: 'ignore',
});

const results = [];
let failed = false;
async function check(name, action) {
  try {
    await action();
    results.push(`ok      ${name}`);
  } catch (error) {
    failed = true;
    results.push(`FAILED  ${name}: ${String(error.message).split('\n')[0]}`);
  }
}

try {
  let browser = null;
  for (let attempt = 0; attempt < 50 && !browser; attempt += 1) {
    await sleep(200);
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true }).catch(() => null);
  }
  if (!browser) throw new Error('Qt WebEngine viewer did not start');
  const page = browser.contexts().flatMap((context) => context.pages())[0];
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  console.log(await page.evaluate(() => navigator.userAgent));

  await page.addInitScript(
    `${bridgeDoubleScript()}\ninstallBridgeDouble(window, { label: sessionStorage.getItem('label') || 'main', crossWindow: true });`,
  );
  await page.goto(`${server.url}/index.html#/`);
  await check('main window starts and decides its route', () => page.waitForSelector('[data-screen="onboarding"]', { timeout: 15000 }));
  await check('account menu opens and closes', async () => {
    await page.click('.frame-account-button');
    await page.waitForSelector('text=Uitloggen', { timeout: 3000 });
    await page.keyboard.press('Escape');
  });
  await check('lazy route', async () => {
    await page.click('text=Team');
    await page.waitForSelector('[data-screen="team"]', { timeout: 5000 });
  });
  await check('not-found page', async () => {
    await page.evaluate(() => {
      window.location.hash = '#/bestaat-niet';
    });
    await page.waitForSelector('text=Deze pagina bestaat niet.', { timeout: 5000 });
  });
  await check('stored colour scheme', async () => {
    await page.evaluate(() => localStorage.setItem('theme', 'dark'));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'), null, { timeout: 5000 });
  });
  await check('tray intents obey the flow lock', async () => {
    await page.evaluate(() => window.__KAVELO_DOUBLE__.appHooks.setRecordingFlowActive(true));
    await page.evaluate(() => window.__KAVELO_DOUBLE__.emitNative('kavelo://tray-intent', { intent: 'open' }));
    await sleep(300);
    await page.evaluate(() => window.__KAVELO_DOUBLE__.emitNative('kavelo://tray-intent', { intent: 'start' }));
    await page.waitForSelector('[data-screen="record"]', { timeout: 5000 });
  });
  await check('floating window role', async () => {
    await page.evaluate(() => sessionStorage.setItem('label', 'indicator'));
    await page.reload();
    await page.waitForSelector('[data-screen="indicator"]', { timeout: 10000 });
  });
  await check('no script errors', async () => {
    if (errors.length > 0) throw new Error(errors.join(' | '));
  });
} finally {
  child.kill('SIGTERM');
  await server.close();
  rmSync(workDir, { recursive: true, force: true });
}
console.log(results.join('\n'));
process.exit(failed ? 1 : 0);
