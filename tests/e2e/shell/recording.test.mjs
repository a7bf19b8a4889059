// A recording through the real program: speech played into the virtual microphone of the
// private sound server (scripts/with-pulse.sh, started by `npm test`) arrives as chunks in
// the page, and the chunks decode.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { launchProgram, waitFor } from '../lib/app.mjs';

test('speech into the microphone comes back as decodable chunks', { skip: !process.env.PULSE_SERVER && 'no sound server (run through npm test)' }, async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kavelo-speech-'));
  const speech = path.join(work, 'speech.wav');
  assert.equal(spawnSync('espeak-ng', ['-v', 'nl', '-w', speech, 'Dit is een vergadering over de begroting van volgend jaar.']).status, 0);

  const app = await launchProgram();
  try {
    const main = await app.page('main');
    await main.evaluate(async () => {
      window.__chunks = [];
      window.__states = [];
      await window.__KAVELO__.listen('audio://chunk', (chunk) => window.__chunks.push(chunk));
      await window.__KAVELO__.listen('audio://state', (state) => window.__states.push(state));
    });
    const started = await app.invoke('main', 'audio_start', { recordingId: 'win-e2e-1', systemAudio: true });
    assert.deepEqual(started, { ok: null });
    assert.deepEqual((await app.invoke('main', 'audio_start', { recordingId: 'win-e2e-2' })).error, 'opname draait al');

    assert.equal(spawnSync('paplay', ['-d', 'mic_feed', speech]).status, 0);
    const stopped = await app.invoke('main', 'audio_stop');
    assert.ok(stopped.ok.last_sequence >= 1, JSON.stringify(stopped));

    const chunks = await waitFor(async () => {
      const received = await main.evaluate(() => window.__chunks);
      return received.length === stopped.ok.last_sequence && received.at(-1).isFinal ? received : null;
    }, { message: 'every chunk to reach the page' });
    assert.deepEqual(chunks.map((chunk) => chunk.sequence), chunks.map((_, i) => i + 1));
    assert.deepEqual(Object.keys(chunks[0]),
      ['sequence', 'isFinal', 'data', 'recordingId', 'sampleRate', 'channels', 'route', 'configVersion', 'bytes']);

    const joined = path.join(work, 'joined.aac');
    fs.writeFileSync(joined, Buffer.concat(chunks.map((chunk) => Buffer.from(chunk.data, 'base64'))));
    const decoded = spawnSync('ffmpeg', ['-v', 'error', '-xerror', '-i', joined, '-f', 'null', '-'], { encoding: 'utf8' });
    assert.equal(decoded.status, 0, decoded.stderr);
    const files = fs.readdirSync(path.join(app.home, 'kavelo', 'recordings', 'win-e2e-1', 'chunks'));
    assert.ok(files.includes('00001.aac'), files.join(','));
  } finally {
    await app.stop();
  }
});
