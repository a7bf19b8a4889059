// Helpers for the recording tests: a kavelo-headless process spoken to over JSON lines, and
// the sound tools (espeak-ng, paplay, pactl, ffmpeg, sox) used to feed and measure it.
// Every test runs inside scripts/with-pulse.sh, which provides the private sound server.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHeadless } from '../../headless/harness.mjs';

export { sleep };

export function temporaryFolder(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// kavelo-headless over the shared driver, with the shape these tests read best: replies with
// their arrival time, events by name.
export class Headless {
  constructor(dataDir, extraArgs = []) {
    this.driver = startHeadless({ args: ['--data-dir', dataDir, ...extraArgs] });
  }

  // Sends one command; resolves with {ok} or {error} and the time the answer came.
  call(cmd, args = {}) {
    return this.driver.call(cmd, args);
  }

  async ok(cmd, args = {}) {
    const reply = await this.call(cmd, args);
    if ('error' in reply) throw new Error(`${cmd}: ${reply.error}`);
    return reply;
  }

  named(name) {
    return this.driver.events(name);
  }

  waitFor(predicate, timeoutMs = 10000) {
    return this.driver.until((m) => 'event' in m && predicate(m), 'a matching event', timeoutMs);
  }

  end() {
    this.driver.child.stdin.end();
    return this.driver.exited;
  }

  kill(signal) {
    this.driver.child.kill(signal);
    return this.driver.exited;
  }
}

export function pactl(...args) {
  return execFileSync('pactl', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

// Speech as a WAV file.
export function speak(folder, name, text) {
  const file = join(folder, `${name}.wav`);
  execFileSync('espeak-ng', ['-v', 'nl', '-s', '150', '-w', file, text]);
  return file;
}

export function tone(folder, name, seconds, kind = 'sine 440') {
  const file = join(folder, `${name}.wav`);
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', file, 'synth', String(seconds), ...kind.split(' '), 'vol', '0.5']);
  return file;
}

export function durationOf(file) {
  return Number(execFileSync('soxi', ['-D', file], { encoding: 'utf8' }).trim());
}

// Plays a file into a sink; resolves when it has been played.
export function play(sink, file) {
  return new Promise((resolve, reject) => {
    const player = spawn('paplay', ['--latency-msec=40', '-d', sink, file], { stdio: 'ignore' });
    player.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`paplay exited with ${code}`))));
  });
}

// A second virtual microphone: a null sink to play into and a remap source of its monitor,
// warmed up like the one of with-pulse.sh. Answers the module indices for unloading.
export async function addMicrophone(name, description) {
  const sink = pactl('load-module', 'module-null-sink', `sink_name=${name}_feed`,
    `sink_properties=device.description=${name}_feed`);
  const source = pactl('load-module', 'module-remap-source', `source_name=${name}`,
    `master=${name}_feed.monitor`, `source_properties=device.description=${description}`);
  const keepAlive = spawn('sh', ['-c', `exec pacat --playback --raw --latency-msec=160 --device=${name}_feed </dev/zero`],
    { stdio: 'ignore' });
  try {
    execFileSync('timeout', ['2', 'parec', '--latency-msec=40', `--device=${name}`], { stdio: 'ignore' });
  } catch {
    // timeout ends parec with a non-zero status on purpose
  }
  return {
    sink,
    source,
    keepAlive,
    unloadSource() { pactl('unload-module', source); },
    remove() {
      keepAlive.kill();
      try { pactl('unload-module', source); } catch { /* already gone */ }
      try { pactl('unload-module', sink); } catch { /* already gone */ }
    },
  };
}

export function chunkFiles(dataDir, safeId) {
  const folder = join(dataDir, 'recordings', safeId, 'chunks');
  return readdirSync(folder).sort().map((name) => ({ name, path: join(folder, name) }));
}

// Decodes ADTS bytes strictly to a 48 kHz mono WAV file; throws on any decoding error.
export function decodeToWav(folder, name, bytes) {
  const input = join(folder, `${name}.aac`);
  const output = join(folder, `${name}.wav`);
  writeFileSync(input, bytes);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-xerror', '-i', input, '-ac', '1', '-ar', '48000', '-y', output]);
  return output;
}

// RMS amplitude of a stretch of a WAV file (sox prints its statistics on stderr).
export function rmsOf(file, start, length) {
  const result = spawnSync('sox', [file, '-n', 'trim', String(Math.max(0, start)), String(length), 'stat'],
    { encoding: 'utf8' });
  return parseRms(result.stderr);
}

function parseRms(text) {
  const match = /RMS\s+amplitude:\s+([0-9.eE+-]+)/.exec(text);
  return match ? Number(match[1]) : NaN;
}

export function cleanup(...folders) {
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
}

