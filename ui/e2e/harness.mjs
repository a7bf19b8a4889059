// Shared pieces of the browser tests: a static server for the production build,
// Debian's Chromium driven by playwright-core, the bridge test double injected
// before the page's scripts, and (when built) the local backend.
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import ts from 'typescript';
import { chromium } from 'playwright-core';

const uiDir = resolve(new URL('..', import.meta.url).pathname);
const distDir = join(uiDir, 'dist');

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

export async function serveBuild() {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error('ui/dist is missing: run "npm run build" first');
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(distDir + sep) || !existsSync(file)) {
      response.writeHead(404).end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.KAVELO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

let doubleSource = null;
export function bridgeDoubleScript() {
  if (doubleSource) return doubleSource;
  const source = readFileSync(join(uiDir, 'src/bridge/testing/bridgeTestDouble.ts'), 'utf8');
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { target: ts.ScriptTarget.ES2020, module: ts.ModuleKind.ESNext },
  });
  doubleSource = outputText.replace(/^export /gm, '');
  return doubleSource;
}

/** Opens a page that plays the window `label`, with the bridge double in place. */
export async function openWindow(context, baseUrl, label, { hash = '#/', config, answers } = {}) {
  const page = await context.newPage();
  const options = JSON.stringify({ label, crossWindow: true, ...(config ? { config } : {}), ...(answers ? { answers } : {}) });
  await page.addInitScript(`${bridgeDoubleScript()}\ninstallBridgeDouble(window, ${options});`);
  const problems = [];
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.goto(`${baseUrl}/index.html${hash}`);
  return { page, problems };
}

export function backendBinary() {
  return resolve(uiDir, process.env.KAVELO_BACKEND_BIN ?? '../build/bin/kavelo-backend');
}

/** Starts the local backend on a free port; answers null when it is not built. */
export async function startBackend() {
  const binary = backendBinary();
  if (!existsSync(binary)) return null;
  const dataDir = mkdtempSync(join(tmpdir(), 'kavelo-ui-e2e-'));
  const child = spawn(binary, ['--port', '0', '--data-dir', dataDir], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const infoFile = join(dataDir, 'backend.json');
  for (let waited = 0; waited < 15000; waited += 100) {
    if (existsSync(infoFile)) {
      try {
        const info = JSON.parse(readFileSync(infoFile, 'utf8'));
        if (info.url && info.anonKey) {
          return {
            ...info,
            dataDir,
            stop: async () => {
              child.kill('SIGTERM');
              await sleep(200);
              rmSync(dataDir, { recursive: true, force: true });
            },
          };
        }
      } catch {
        // Still being written.
      }
    }
    if (child.exitCode !== null) break;
    await sleep(100);
  }
  child.kill('SIGKILL');
  throw new Error(`the local backend did not start: ${stderr.slice(0, 2000)}`);
}
