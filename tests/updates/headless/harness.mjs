// Shared pieces of the update tests: a local update server, signed releases made with the
// real signing tool, an installed copy of kavelo-headless, and a line client for it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startHeadless } from '../../headless/harness.mjs';

export const HEADLESS = process.env.KAVELO_HEADLESS;
export const RELEASE_TOOL = process.env.KAVELO_RELEASE;
export const MAKE_RELEASE = new URL('../../../scripts/make-release.sh', import.meta.url).pathname;
if (!HEADLESS || !RELEASE_TOOL) throw new Error('KAVELO_HEADLESS and KAVELO_RELEASE must be set');

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'kavelo-updates-'));
}

// The running version, as the build states it: asked from the program itself.
export async function runningVersion() {
  const app = startHeadless({ args: ['--update-base-url', 'http://127.0.0.1:9'] });
  try {
    const result = await app.call('updates_check');
    return result.ok.currentVersion;
  } finally {
    await app.close();
  }
}

export function nextVersion(version) {
  const parts = version.split('.').map(Number);
  parts[1] += 1;
  return parts.join('.');
}

// A key pair of the test's own; the secret key file lives in `dir`.
export function makeKeys(dir) {
  const secretKey = path.join(dir, `secret-${Math.random().toString(36).slice(2)}.key`);
  const publicKey = execFileSync(RELEASE_TOOL, ['keygen', '--secret-key', secretKey]).toString().trim();
  return { secretKey, publicKey };
}

// A gzip tar package whose program (bin/kavelo-headless) is a script that records how it was
// started in the file named by KAVELO_TEST_MARKER.
export function makePackage(dir, version, extraFiles = {}, { keepStage = false } = {}) {
  const stage = fs.mkdtempSync(path.join(dir, 'stage-'));
  fs.mkdirSync(path.join(stage, 'bin'));
  fs.writeFileSync(
    path.join(stage, 'bin', 'kavelo-headless'),
    '#!/bin/sh\n' +
      `{ echo "version=${version}"; echo "program=$0"; echo "wait=$KAVELO_UPDATE_WAIT_PID"; ` +
      'for a in "$@"; do echo "arg=$a"; done; } > "$KAVELO_TEST_MARKER.tmp" && ' +
      'mv "$KAVELO_TEST_MARKER.tmp" "$KAVELO_TEST_MARKER"\n',
    { mode: 0o755 },
  );
  // What real programs ship too: a library link and a path beyond the 100 characters of a
  // plain tar header.
  fs.mkdirSync(path.join(stage, 'lib'));
  fs.writeFileSync(path.join(stage, 'lib', 'libkavelo.so.1'), 'library');
  fs.symlinkSync('libkavelo.so.1', path.join(stage, 'lib', 'libkavelo.so'));
  extraFiles = { [`share/${'lang/'.repeat(25)}nl.json`]: '{"hallo":"wereld"}', ...extraFiles };
  for (const [name, content] of Object.entries(extraFiles)) {
    fs.mkdirSync(path.dirname(path.join(stage, name)), { recursive: true });
    fs.writeFileSync(path.join(stage, name), content);
  }
  const file = path.join(dir, `kavelo-${version}-linux.tar.gz`);
  execFileSync('tar', ['-czf', file, '--owner=0', '--group=0', '--numeric-owner', '-C', stage, '.']);
  return keepStage ? { file, stage } : file;
}

// Signs `pkg` into the feed file of the served folder; answers the release entry.
export function signRelease({ keys, version, pkg, feedDir, notes }) {
  const args = ['sign', '--secret-key', keys.secretKey, '--channel', 'linux', '--version', version,
    '--package', pkg, '--feed', path.join(feedDir, 'releases.linux.json')];
  if (notes !== undefined) {
    const notesFile = path.join(path.dirname(pkg), `notes-${version}.md`);
    fs.writeFileSync(notesFile, notes);
    args.push('--notes', notesFile);
  }
  fs.mkdirSync(feedDir, { recursive: true });
  fs.copyFileSync(pkg, path.join(feedDir, path.basename(pkg)));
  return JSON.parse(execFileSync(RELEASE_TOOL, args).toString());
}

export function writeFeed(feedDir, releases) {
  fs.mkdirSync(feedDir, { recursive: true });
  fs.writeFileSync(path.join(feedDir, 'releases.linux.json'),
    JSON.stringify({ format: 1, channel: 'linux', releases }));
}

// A static file server for `root` on 127.0.0.1 with a random port. `routes` may take over
// single paths: (request, response) => void. Every request is recorded.
export async function startServer(root, routes = {}) {
  const requests = [];
  const sockets = new Set();
  const server = http.createServer((request, response) => {
    requests.push({ url: request.url, headers: request.headers });
    const route = routes[request.url];
    if (route) return route(request, response);
    const file = path.join(root, decodeURIComponent(request.url.split('?')[0]));
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end('not found');
      return;
    }
    const body = fs.readFileSync(file);
    response.writeHead(200, { 'Content-Length': body.length }).end(body);
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    routes,
    close: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(resolve);
    }),
  };
}

// An installed copy: <root>/versions/<version>/bin/kavelo-headless and current -> it.
export function installCopy(dir, version) {
  const root = path.join(dir, 'install');
  const bin = path.join(root, 'versions', version, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.copyFileSync(HEADLESS, path.join(bin, 'kavelo-headless'));
  fs.chmodSync(path.join(bin, 'kavelo-headless'), 0o755);
  fs.symlinkSync(path.join('versions', version), path.join(root, 'current'));
  return { root, program: path.join(bin, 'kavelo-headless') };
}

export async function waitForFile(file, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (fs.existsSync(file)) return fs.readFileSync(file, 'utf8');
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`${file} did not appear`);
}

export function listDir(dir) {
  return fs.existsSync(dir) ? fs.readdirSync(dir).sort() : [];
}

// The shared kavelo-headless driver.
export { startHeadless };
