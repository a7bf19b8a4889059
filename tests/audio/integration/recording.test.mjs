// A recording through kavelo-headless with the real PulseAudio server of with-pulse.sh:
// speech into the virtual microphone, a pause, speech into the speakers, stop; then the
// chunks are checked as the upload pipeline and the backend will use them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  Headless, addMicrophone, chunkFiles, cleanup, decodeToWav, durationOf, play, rmsOf, sleep, speak, temporaryFolder, tone,
} from './headless.mjs';

test('record, pause, resume and stop give gapless chunks that decode to what was heard', { timeout: 90000 }, async (t) => {
  const data = temporaryFolder('kavelo-rec-');
  const work = temporaryFolder('kavelo-rec-work-');
  const microphoneSpeech = speak(work, 'mic', 'Goedemorgen allemaal. Dit zegt de microfoon.');
  const systemSpeech = speak(work, 'system', 'En dit hoort u via de luidsprekers van de computer.');
  const pausedTone = tone(work, 'paused', 1.2);
  const headless = new Headless(data);
  try {
    // The level monitor before recording: levels flow and follow the microphone.
    assert.deepEqual((await headless.ok('audio_monitor_start')).ok, { monitoring: true, recording: false });
    await play('mic_feed', microphoneSpeech);
    assert.ok(headless.named('audio://level').some((e) => e.payload.mic > 0.1), 'monitor levels follow speech');

    const id = 'win-1700000000000-abc123';
    const started = await headless.ok('audio_start', { recordingId: id });
    const t0 = started.receivedAt;
    const at = () => (performance.now() - t0) / 1000;
    await sleep(1000);

    const micStart = at();
    await play('mic_feed', microphoneSpeech);
    const micEnd = at();
    await sleep(500);
    assert.deepEqual((await headless.ok('audio_monitor_start')).ok, { monitoring: false, recording: true });

    const paused = await headless.ok('audio_pause');
    await play('mic_feed', pausedTone);  // not part of the recording
    await sleep(300);
    const resumed = await headless.ok('audio_resume');
    const pausedFor = (resumed.receivedAt - paused.receivedAt) / 1000;
    await sleep(1000);

    const systemStart = at() - pausedFor;
    await play('speakers', systemSpeech);
    const systemEnd = at() - pausedFor;
    await sleep(1000);
    const stopped = await headless.ok('audio_stop');
    const recordedSeconds = (stopped.receivedAt - t0) / 1000 - pausedFor;

    // Sequences 1..N without gaps; the last one answered by audio_stop.
    const chunks = headless.named('audio://chunk').map((e) => e.payload);
    assert.ok(chunks.length >= 2, `a pause cuts a chunk, so at least two: ${chunks.length}`);
    chunks.forEach((chunk, index) => {
      assert.equal(chunk.sequence, index + 1);
      assert.deepEqual(Object.keys(chunk), ['sequence', 'isFinal', 'data', 'recordingId', 'sampleRate',
        'channels', 'route', 'configVersion', 'bytes']);
      assert.equal(chunk.recordingId, id);
      assert.equal(chunk.route, 'windows_wasapi');
    });
    assert.deepEqual(stopped.ok, { last_sequence: chunks.length });
    assert.deepEqual(headless.named('audio://state').map((e) => e.payload.state),
      ['recording', 'paused', 'recording', 'stopped']);

    // Every announced chunk is exactly its file, and starts with an ADTS header.
    const files = chunkFiles(data, id);
    assert.deepEqual(files.map((f) => f.name), chunks.map((c) => `${String(c.sequence).padStart(5, '0')}.aac`));
    const pieces = chunks.map((chunk, index) => {
      const bytes = Buffer.from(chunk.data, 'base64');
      assert.equal(bytes.length, chunk.bytes);
      assert.deepEqual(bytes, readFileSync(files[index].path));
      assert.equal(bytes[0], 0xff);
      assert.equal(bytes[1], 0xf1);
      return bytes;
    });

    // The whole stream decodes strictly, lasts as long as the unpaused recording, and holds
    // both voices where they were spoken and quiet elsewhere.
    const wav = decodeToWav(work, 'all', Buffer.concat(pieces));
    const decoded = durationOf(wav);
    assert.ok(Math.abs(decoded - recordedSeconds) < 0.5, `decoded ${decoded} s, recorded ${recordedSeconds} s`);
    const quiet = rmsOf(wav, 0.2, 0.6);
    const microphone = rmsOf(wav, micStart + 0.3, micEnd - micStart - 0.6);
    const afterResume = rmsOf(wav, systemStart - 0.9, 0.6);
    const system = rmsOf(wav, systemStart + 0.3, systemEnd - systemStart - 0.6);
    t.diagnostic(`decoded ${decoded.toFixed(3)} s for ${recordedSeconds.toFixed(3)} s recorded; RMS quiet ${quiet}, ` +
      `microphone ${microphone}, after resume ${afterResume}, loopback ${system}`);
    assert.ok(quiet < 0.005, `quiet before speaking: ${quiet}`);
    assert.ok(microphone > 0.03, `microphone speech: ${microphone}`);
    assert.ok(afterResume < 0.005, `the tone played while paused is not recorded: ${afterResume}`);
    assert.ok(system > 0.03, `loopback speech: ${system}`);
    assert.ok(headless.named('audio://level').some((e) => e.payload.system > 0.1), 'system level seen');

    // An uploaded chunk's file goes, and only that one.
    const before = readdirSync(join(data, 'recordings', id, 'chunks')).length;
    assert.deepEqual((await headless.ok('audio_chunk_uploaded', { recordingId: id, sequence: 1 })).ok, null);
    assert.equal(readdirSync(join(data, 'recordings', id, 'chunks')).length, before - 1);
    assert.ok(!existsSync(files[0].path));
  } finally {
    await headless.end();
    cleanup(data, work);
  }
});

test('when the microphone in use disappears the recording moves to the default microphone', { timeout: 60000 }, async (t) => {
  const data = temporaryFolder('kavelo-move-');
  const work = temporaryFolder('kavelo-move-work-');
  const first = speak(work, 'first', 'Ik spreek in de USB-microfoon.');
  const second = speak(work, 'second', 'Nu spreek ik in de standaardmicrofoon.');
  const usb = await addMicrophone('usb_mic', 'USB-Microfoon');
  const headless = new Headless(data);
  try {
    // The friendly name in another case picks the device.
    const started = await headless.ok('audio_start',
      { recordingId: 'verhuizen', deviceId: 'usb-microfoon', systemAudio: false });
    await sleep(800);
    await play('usb_mic_feed', first);
    const firstEnd = (performance.now() - started.receivedAt) / 1000;
    usb.unloadSource();
    await sleep(3000);  // 1 s restart wait after the next watchdog pass, then a new capture
    const secondStart = performance.now();
    await play('mic_feed', second);
    const secondEnd = performance.now();
    await sleep(500);
    const stopped = await headless.ok('audio_stop');

    const bytes = Buffer.concat(headless.named('audio://chunk').map((e) => Buffer.from(e.payload.data, 'base64')));
    const wav = decodeToWav(work, 'moved', bytes);
    const decoded = durationOf(wav);
    // After the move the recording runs without gaps, so the second phrase is found by
    // counting back from the end.
    const fromEnd = (stopped.receivedAt - secondStart) / 1000;
    const secondLength = (secondEnd - secondStart) / 1000;
    const before = rmsOf(wav, 1.1, firstEnd - 1.5);
    const after = rmsOf(wav, decoded - fromEnd + 0.3, secondLength - 0.6);
    t.diagnostic(`decoded ${decoded.toFixed(2)} s; RMS on the USB microphone ${before}, after the move ${after}`);
    assert.ok(before > 0.03, `speech on the USB microphone: ${before}`);
    assert.ok(after > 0.03, `speech on the default microphone after the move: ${after}`);
    assert.equal(headless.named('audio://error').length, 0);
  } finally {
    await headless.end();
    usb.remove();
    cleanup(data, work);
  }
});
