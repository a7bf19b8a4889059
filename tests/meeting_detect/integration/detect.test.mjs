// The meeting detector through kavelo-headless on a real desktop: a private Xvfb with openbox,
// a private PulseAudio server, and processes named like Zoom and Chrome.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startHeadless, stopAll } from '../../headless/harness.mjs';

const headless = process.env.KAVELO_HEADLESS;
const windowFixture = process.env.KAVELO_DETECT_WINDOW;
const needed = ['Xvfb', 'openbox', 'pulseaudio', 'pacat', 'xdotool'];
const missing = needed.filter((tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0);
const skip = !headless || !windowFixture ? 'KAVELO_HEADLESS and KAVELO_DETECT_WINDOW must be set'
  : missing.length ? `missing: ${missing.join(', ')}` : false;

const MEET_TITLE = 'Meet \u2013 abc-defg-hij';

function until(condition, what, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      let value;
      try { value = condition(); } catch (error) { return reject(error); }
      if (value) return resolve(value);
      if (Date.now() - started > timeoutMs) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(poll, 20);
    };
    poll();
  });
}

// Every child is ended when the test ends, passed or failed.
class Children {
  constructor() { this.list = []; }
  spawn(command, args, options = {}) {
    const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'ignore'], ...options });
    this.list.push(child);
    return child;
  }
  async stopAll() {
    for (const child of this.list.reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
  }
}

// Copies `source` to DIR/name so that the process's executable carries that name.
function namedCopy(dir, name, source) {
  mkdirSync(dir, { recursive: true });
  const target = join(dir, name);
  copyFileSync(source, target);
  chmodSync(target, 0o755);
  return target;
}

function linesOf(stream) {
  const lines = [];
  createInterface({ input: stream }).on('line', (line) => lines.push(line));
  return lines;
}

test('reports a Google Meet call in Chrome next to a running Zoom, then drops it', { skip, timeout: 90000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kavelo-detect-'));
  const children = new Children();
  try {
    // The display: Xvfb picks a free number and writes it to the pipe on fd 3.
    const xvfb = children.spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let displayText = '';
    xvfb.stdio[3].on('data', (chunk) => { displayText += chunk; });
    await until(() => displayText.includes('\n'), 'Xvfb');
    const display = `:${displayText.trim()}`;

    // The sound server with a virtual microphone.
    const pulseDir = join(dir, 'pulse');
    mkdirSync(pulseDir);
    const socket = join(pulseDir, 'native');
    writeFileSync(join(pulseDir, 'server.pa'), [
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
      'load-module module-null-sink sink_name=speakers',
      'load-module module-null-sink sink_name=mic_feed',
      'load-module module-remap-source source_name=mic master=mic_feed.monitor',
      'set-default-sink speakers',
      'set-default-source mic',
      '',
    ].join('\n'));
    const env = { ...process.env, DISPLAY: display, XDG_RUNTIME_DIR: pulseDir, PULSE_SERVER: `unix:${socket}` };
    children.spawn('pulseaudio', ['-n', '-F', join(pulseDir, 'server.pa'), '--daemonize=no',
      '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes'], { env });
    await until(() => existsSync(socket), 'PulseAudio');

    children.spawn('openbox', ['--sm-disable'], { env });

    // Zoom runs; a Chrome window shows a Meet call; another Chrome process holds the microphone.
    children.spawn(namedCopy(join(dir, 'zoom-app'), 'zoom', '/bin/sleep'), ['600'], { env });
    const chromeWindow = children.spawn(namedCopy(join(dir, 'chrome-window'), 'chrome', windowFixture),
      [MEET_TITLE], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    const windowLines = linesOf(chromeWindow.stdout);
    await until(() => windowLines.includes('managed'), 'openbox to manage the window');
    const windowId = windowLines.find((line) => line.startsWith('window ')).split(' ')[1];
    const activate = spawnSync('xdotool', ['windowactivate', '--sync', windowId], { env, timeout: 10000 });
    assert.equal(activate.status, 0, `xdotool windowactivate: ${activate.stderr}`);
    const chromeAudio = namedCopy(join(dir, 'chrome-audio'), 'chrome', spawnSync('sh', ['-c', 'command -v pacat']).stdout.toString().trim());
    children.spawn(chromeAudio, ['--record', '-d', 'mic', '--latency-msec=200'], { env });

    const app = startHeadless({ args: ['--data-dir', join(dir, 'data')], env });
    const reports = () => app.events('kavelo://meeting-state');
    assert.deepEqual(await app.call('meeting_detect_start'), { id: 1, ok: null });

    const expected = {
      micApps: ['Google Meet'],
      browserMicApps: ['Google Meet'],
      runningApps: ['Google Meet', 'Zoom'],
      frontmostApp: 'Google Meet',
    };
    const meeting = await until(
      () => reports().find((r) => JSON.stringify(r.payload) === JSON.stringify(expected)),
      `the report ${JSON.stringify(expected)}; got ${JSON.stringify(reports().map((r) => r.payload))}`);
    assert.equal(meeting.target, '*');
    // Key order is part of the payload.
    assert.deepEqual(Object.keys(meeting.payload), ['micApps', 'browserMicApps', 'runningApps', 'frontmostApp']);

    // The window closes: the next report drops the call and keeps Zoom.
    const seen = reports().length;
    chromeWindow.kill('SIGTERM');
    const after = await until(() => reports().slice(seen).find((r) => !JSON.stringify(r.payload).includes('Google Meet')),
      'a report without Google Meet');
    assert.deepEqual(after.payload, { micApps: [], browserMicApps: [], runningApps: ['Zoom'], frontmostApp: null });

    assert.deepEqual(await app.call('meeting_detect_stop'), { id: 2, ok: null });
    assert.equal(await app.close(), 0);
  } finally {
    stopAll();
    await children.stopAll();
    rmSync(dir, { recursive: true, force: true });
  }
});
