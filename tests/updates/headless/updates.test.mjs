// The update commands, the start-up check and the start-up hook through kavelo-headless,
// against a local update server with packages signed by the real signing tool.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  MAKE_RELEASE, RELEASE_TOOL, installCopy, listDir, makeKeys, makePackage, nextVersion, runningVersion, signRelease,
  startHeadless, startServer, tempDir, waitForFile, writeFeed,
} from './harness.mjs';

let current;
let newer;
before(async () => {
  current = await runningVersion();
  newer = nextVersion(current);
});

function checkResult(fields) {
  return { available: false, unavailableReason: null, version: null, notesMarkdown: null, currentVersion: current, ...fields };
}

describe('updates_check and the start-up check', () => {
  let dir;
  let keys;
  let server;
  before(async () => {
    dir = tempDir();
    keys = makeKeys(dir);
    // Three update servers in folders of one web root: running version only, newer with
    // notes, newer without notes.
    const only = signRelease({ keys, version: current, pkg: makePackage(dir, current), feedDir: path.join(dir, 'web/only/linux') });
    assert.equal(only.version, current);
    signRelease({ keys, version: newer, pkg: makePackage(dir, newer), feedDir: path.join(dir, 'web/notes/linux'), notes: '## Nieuw\n\n- Sneller opnemen\n' });
    signRelease({ keys, version: newer, pkg: makePackage(dir, newer), feedDir: path.join(dir, 'web/plain/linux'), notes: '' });
    server = await startServer(path.join(dir, 'web'));
  });
  after(async () => {
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const cases = [
    { folder: 'only', expected: () => checkResult({}) },
    { folder: 'notes', expected: () => checkResult({ available: true, version: newer, notesMarkdown: '## Nieuw\n\n- Sneller opnemen\n' }) },
    { folder: 'plain', expected: () => checkResult({ available: true, version: newer }) },
  ];
  for (const { folder, expected } of cases) {
    test(`feed "${folder}": check result, and the start-up event only when there is an update`, async () => {
      const app = startHeadless({
        args: ['--update-base-url', `${server.url}/${folder}`],
        env: { KAVELO_UPDATE_PUBLIC_KEY: keys.publicKey },
      });
      try {
        const reply = await app.call('updates_check');
        assert.deepEqual(reply.ok, expected());
        // Keys in their fixed order.
        assert.deepEqual(Object.keys(reply.ok), ['available', 'unavailableReason', 'version', 'notesMarkdown', 'currentVersion']);
        if (expected().available) {
          const event = await app.event('kavelo://update-available');
          assert.equal(event.target, '*');
          assert.deepEqual(event.payload, expected());
        }
        // Both checks have certainly finished once a second check answered.
        await app.call('updates_check');
        assert.equal(app.events('kavelo://update-available').length, expected().available ? 1 : 0);
        if (!expected().available) {
          const install = await app.call('updates_install');
          assert.equal(install.error, 'Geen update beschikbaar.');
        }
      } finally {
        await app.close();
      }
    });
  }

  test('an unreachable server is reported in the result and announces nothing', async () => {
    const closed = await startServer(dir);
    const url = closed.url;
    await closed.close();
    const app = startHeadless({ args: ['--update-base-url', url] });
    try {
      const reply = await app.call('updates_check');
      assert.equal(reply.ok.available, false);
      assert.match(reply.ok.unavailableReason, /^updatefeed niet bereikbaar: /);
      assert.equal(reply.ok.currentVersion, current);
      assert.equal(app.events('kavelo://update-available').length, 0);
    } finally {
      await app.close();
    }
  });
});

describe('updates_install', () => {
  let dir;
  let keys;
  let otherKeys;
  before(() => {
    dir = tempDir();
    keys = makeKeys(dir);
    otherKeys = makeKeys(dir);
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  // A fresh install folder and update server per test.
  async function setUp(name, { signWith = keys, routes = {}, viaScript = false } = {}) {
    const base = path.join(dir, name);
    fs.mkdirSync(base);
    const install = installCopy(base, current);
    const made = makePackage(base, newer, { 'share/kavelo/filler.bin': Buffer.alloc(400000, 7) }, { keepStage: true });
    let pkg = made.file;
    const feedDir = path.join(base, 'web/linux');
    if (viaScript) {
      // The release script a release engineer runs, from the staged version folder.
      execFileSync(MAKE_RELEASE, ['--stage', made.stage, '--version', newer, '--secret-key', signWith.secretKey,
        '--out', path.join(base, 'web'), '--program', 'bin/kavelo-headless', '--tool', RELEASE_TOOL]);
      pkg = path.join(feedDir, `kavelo-${newer}-linux.tar.gz`);
    } else {
      signRelease({ keys: signWith, version: newer, pkg, feedDir });
    }
    const server = await startServer(path.join(base, 'web'), routes);
    const marker = path.join(base, 'started.txt');
    const app = startHeadless({
      program: install.program,
      args: ['--update-base-url', server.url, '--data-dir', path.join(base, 'data')],
      env: { KAVELO_UPDATE_PUBLIC_KEY: keys.publicKey, KAVELO_TEST_MARKER: marker },
    });
    return { base, install, pkg, server, marker, app, feedDir };
  }

  function assertNothingInstalled(install) {
    assert.equal(fs.readlinkSync(path.join(install.root, 'current')), path.join('versions', current));
    assert.deepEqual(listDir(path.join(install.root, 'versions')), [current]);
    assert.deepEqual(listDir(path.join(install.root, 'packages')), []);
  }

  test('progress in order ending with 100, window commands answered meanwhile, then the new version runs', async () => {
    // The package trickles out in pieces so the download takes a while.
    let pkgBytes;
    const routes = {};
    const s = await setUp('success', { routes, viaScript: true });
    pkgBytes = fs.readFileSync(s.pkg);
    routes[`/linux/${path.basename(s.pkg)}`] = async (request, response) => {
      response.writeHead(200, { 'Content-Length': pkgBytes.length });
      const pieces = 20;
      const size = Math.ceil(pkgBytes.length / pieces);
      for (let i = 0; i < pieces; i++) {
        response.write(pkgBytes.subarray(i * size, (i + 1) * size));
        await new Promise((resolve) => setTimeout(resolve, 60));
      }
      response.end();
    };
    try {
      const installId = s.app.send('updates_install');
      await s.app.event('kavelo://update-progress');
      // The event loop is free while the worker downloads.
      const windowsReply = await s.app.call('harness_windows');
      assert.ok(windowsReply.ok, JSON.stringify(windowsReply));
      const finalIndex = s.app.lines.findIndex((m) => m.event === 'kavelo://update-progress' && m.payload === 100);
      assert.ok(finalIndex === -1 || finalIndex > s.app.lines.indexOf(windowsReply), 'answered before the download finished');

      const { code } = await s.app.exited;
      assert.equal(code, 0);
      assert.equal(s.app.lines.some((m) => m.id === installId), false, 'a successful install does not answer');
      const progress = s.app.events('kavelo://update-progress').map((m) => m.payload);
      assert.ok(progress.length >= 5, `progress: ${progress}`);
      assert.deepEqual(progress, [...progress].sort((a, b) => a - b));
      assert.equal(progress.at(-1), 100);
      assert.equal(progress.filter((p) => p === 100).length, 1);
      assert.ok(s.app.events('kavelo://update-progress').every((m) => m.target === '*'));

      // The new version was started with the same arguments, told to wait for the old one.
      const started = await waitForFile(s.marker);
      assert.match(started, new RegExp(`^version=${newer.replaceAll('.', '\\.')}$`, 'm'));
      assert.match(started, new RegExp(`^program=${path.join(s.install.root, 'versions', newer, 'bin/kavelo-headless')}$`, 'm'));
      assert.match(started, new RegExp(`^wait=${s.app.child.pid}$`, 'm'));
      assert.match(started, new RegExp(`^arg=--update-base-url\\narg=${s.server.url}$`, 'm'));
      assert.equal(fs.readlinkSync(path.join(s.install.root, 'current')), path.join('versions', newer));
      assert.equal(fs.statSync(path.join(s.install.root, 'current/share/kavelo/filler.bin')).size, 400000);
      assert.equal(fs.readlinkSync(path.join(s.install.root, 'current/lib/libkavelo.so')), 'libkavelo.so.1');
      assert.equal(fs.readFileSync(path.join(s.install.root, `current/share/${'lang/'.repeat(25)}nl.json`), 'utf8'), '{"hallo":"wereld"}');
      assert.deepEqual(listDir(path.join(s.install.root, 'packages')), []);
    } finally {
      await s.app.close();
      await s.server.close();
    }
  });

  const refusals = [
    {
      name: 'tampered',
      prepare: (s) => {
        const bytes = fs.readFileSync(s.pkg);
        bytes[bytes.length >> 1] ^= 0xff;
        fs.writeFileSync(path.join(s.feedDir, path.basename(s.pkg)), bytes);
      },
      error: /^pakket geweigerd: SHA-256 klopt niet$/,
    },
    { name: 'badsignature', signWith: 'other', error: /^pakket geweigerd: handtekening klopt niet$/ },
    {
      name: 'cutoff',
      cutOff: true,
      error: /^download mislukt: /,
    },
  ];
  for (const refusal of refusals) {
    test(`a ${refusal.name} package is refused and nothing is installed`, async () => {
      const routes = {};
      const s = await setUp(refusal.name, { signWith: refusal.signWith === 'other' ? otherKeys : keys, routes });
      refusal.prepare?.(s);
      if (refusal.cutOff) {
        const bytes = fs.readFileSync(s.pkg);
        routes[`/linux/${path.basename(s.pkg)}`] = (request, response) => {
          response.writeHead(200, { 'Content-Length': bytes.length });
          response.write(bytes.subarray(0, bytes.length >> 1), () => setTimeout(() => response.socket.destroy(), 50));
        };
      }
      try {
        const reply = await s.app.call('updates_install');
        assert.match(reply.error ?? '', refusal.error, JSON.stringify(reply));
        assertNothingInstalled(s.install);
        assert.ok(!s.app.events('kavelo://update-progress').some((m) => m.payload === 100));
        // Still running, on the old version.
        assert.ok((await s.app.call('updates_check')).ok);
        assert.equal(fs.existsSync(s.marker), false);
      } finally {
        await s.app.close();
        await s.server.close();
      }
    });
  }

  test('a copy that does not run from an install folder refuses to install', async () => {
    const base = path.join(dir, 'loose');
    fs.mkdirSync(base);
    signRelease({ keys, version: newer, pkg: makePackage(base, newer), feedDir: path.join(base, 'web/linux') });
    const server = await startServer(path.join(base, 'web'));
    const app = startHeadless({ args: ['--update-base-url', server.url], env: { KAVELO_UPDATE_PUBLIC_KEY: keys.publicKey } });
    try {
      const reply = await app.call('updates_install');
      assert.match(reply.error, /installatiemap/);
    } finally {
      await app.close();
      await server.close();
    }
  });
});

describe('the start-up hook', () => {
  let dir;
  let keys;
  before(() => {
    dir = tempDir();
    keys = makeKeys(dir);
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  // An install folder with a downloaded package waiting, as an interrupted install leaves it.
  function waiting(name, { tamper = false } = {}) {
    const base = path.join(dir, name);
    fs.mkdirSync(base);
    const install = installCopy(base, current);
    const pkg = makePackage(base, newer);
    const entry = signRelease({ keys, version: newer, pkg, feedDir: path.join(base, 'web/linux') });
    const packages = path.join(install.root, 'packages');
    fs.mkdirSync(packages);
    const bytes = fs.readFileSync(pkg);
    if (tamper) bytes[100] ^= 1;
    fs.writeFileSync(path.join(packages, `kavelo-${newer}.pkg`), bytes);
    fs.writeFileSync(path.join(packages, `kavelo-${newer}.json`), JSON.stringify({ channel: 'linux', release: entry }));
    return { base, install, marker: path.join(base, 'started.txt') };
  }

  test('applies a waiting package and starts the new version', async () => {
    const w = waiting('apply');
    const app = startHeadless({
      program: w.install.program,
      args: ['--data-dir', path.join(w.base, 'data')],
      env: { KAVELO_UPDATE_PUBLIC_KEY: keys.publicKey, KAVELO_TEST_MARKER: w.marker },
    });
    const { code } = await app.exited;
    assert.equal(code, 0);
    const started = await waitForFile(w.marker);
    assert.match(started, new RegExp(`^version=${newer.replaceAll('.', '\\.')}$`, 'm'));
    assert.match(started, new RegExp(`^wait=${app.child.pid}$`, 'm'));
    assert.equal(fs.readlinkSync(path.join(w.install.root, 'current')), path.join('versions', newer));
    assert.deepEqual(listDir(path.join(w.install.root, 'packages')), []);
  });

  test('a waiting package that no longer verifies is deleted and the program starts as usual', async () => {
    const w = waiting('tampered', { tamper: true });
    const app = startHeadless({
      program: w.install.program,
      args: ['--data-dir', path.join(w.base, 'data'), '--update-base-url', 'http://127.0.0.1:9'],
      env: { KAVELO_UPDATE_PUBLIC_KEY: keys.publicKey, KAVELO_TEST_MARKER: w.marker },
    });
    try {
      assert.equal((await app.call('updates_check')).ok.currentVersion, current);
      assert.deepEqual(listDir(path.join(w.install.root, 'packages')), []);
      assert.equal(fs.readlinkSync(path.join(w.install.root, 'current')), path.join('versions', current));
      assert.equal(fs.existsSync(w.marker), false);
    } finally {
      await app.close();
    }
  });

  test('a restarted program waits until its predecessor has ended', async () => {
    const predecessor = spawn('sleep', ['1.5']);
    const predecessorEnded = new Promise((resolve) => predecessor.on('exit', () => resolve(Date.now())));
    const app = startHeadless({
      args: ['--update-base-url', 'http://127.0.0.1:9'],
      env: { KAVELO_UPDATE_WAIT_PID: String(predecessor.pid) },
    });
    try {
      await app.call('updates_check');
      const answered = Date.now();
      assert.ok(answered >= (await predecessorEnded), 'answered only after the predecessor ended');
    } finally {
      await app.close();
    }
  });
});

describe('update_policy_fetch', () => {
  let server;
  const notJson = '<html>onderhoud</html>\n{ "minimum_supported_version": ';
  before(async () => {
    server = await startServer(tempDir(), {
      '/good/update-policy-windows.json': (request, response) =>
        response.writeHead(200, { 'Content-Type': 'application/json' }).end('{"minimum_supported_version":"0.1.0","latest_version":"0.2.0"}'),
      '/html/update-policy-windows.json': (request, response) => response.writeHead(200).end(notJson),
      '/gone/update-policy-windows.json': (request, response) => response.writeHead(404).end('weg'),
    });
  });
  after(() => server.close());

  test('answers the document text unparsed, asked for without cache', async () => {
    const app = startHeadless({ args: ['--update-base-url', `${server.url}/good`] });
    try {
      const reply = await app.call('update_policy_fetch');
      assert.equal(reply.ok, '{"minimum_supported_version":"0.1.0","latest_version":"0.2.0"}');
      const request = server.requests.find((r) => r.url === '/good/update-policy-windows.json');
      assert.equal(request.headers['cache-control'], 'no-cache');
    } finally {
      await app.close();
    }
  });

  test('a body that is not JSON comes back unchanged; 404 and an unreachable server are policy-fetch errors', async () => {
    const closed = await startServer(tempDir());
    const closedUrl = closed.url;
    await closed.close();
    const cases = [
      { base: `${server.url}/html`, check: (r) => assert.equal(r.ok, notJson) },
      { base: `${server.url}/gone`, check: (r) => assert.match(r.error, /^policy-fetch: .*404/) },
      { base: closedUrl, check: (r) => assert.match(r.error, /^policy-fetch: /) },
    ];
    for (const { base, check } of cases) {
      const app = startHeadless({ args: ['--update-base-url', base] });
      try {
        check(await app.call('update_policy_fetch'));
      } finally {
        await app.close();
      }
    }
  });
});
