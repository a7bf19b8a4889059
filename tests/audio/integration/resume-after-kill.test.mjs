// A recording whose process is killed keeps its chunk files; the next process announces
// every one of them again, in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Headless, addMicrophone, chunkFiles, cleanup, play, temporaryFolder } from './headless.mjs';

test('after SIGKILL mid-recording a new process re-announces every chunk file', { timeout: 90000 }, async () => {
  const data = temporaryFolder('kavelo-kill-');
  const work = temporaryFolder('kavelo-kill-work-');
  const noise = join(work, 'noise.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', noise, 'synth', '30', 'pinknoise', 'vol', '0.3']);
  const microphone = await addMicrophone('kill_mic', 'Ruismicrofoon');
  const id = 'win-1700000000001-kill';
  const first = new Headless(data);
  let playing;
  try {
    await first.ok('audio_start', { recordingId: id, deviceId: 'kill_mic', systemAudio: false });
    playing = play('kill_mic_feed', noise).catch(() => {});
    await first.waitFor((e) => e.event === 'audio://chunk' && e.payload.sequence === 2, 45000);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const ended = await first.kill('SIGKILL');
    assert.equal(ended.signal, 'SIGKILL');

    const stored = chunkFiles(data, id).filter((f) => f.name.endsWith('.aac'));
    assert.ok(stored.length >= 2, `files left: ${stored.map((f) => f.name)}`);

    const second = new Headless(data);
    try {
      const answer = await second.ok('audio_resume_pending', { recordingId: id });
      assert.equal(answer.ok, stored.length);
      const announced = second.named('audio://chunk').map((e) => e.payload);
      assert.deepEqual(announced.map((c) => c.sequence), stored.map((_, index) => index + 1));
      announced.forEach((chunk, index) => {
        assert.equal(chunk.isFinal, false);
        assert.equal(chunk.recordingId, id);
        const bytes = Buffer.from(chunk.data, 'base64');
        assert.equal(bytes.length, chunk.bytes);
        assert.deepEqual(bytes, readFileSync(stored[index].path));
      });
    } finally {
      await second.end();
    }
  } finally {
    microphone.remove();
    await playing;
    cleanup(data, work);
  }
});
