// A microphone that only ever delivers zeros is restarted five times and then reported.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Headless, addMicrophone, cleanup, temporaryFolder } from './headless.mjs';

test('a microphone that delivers only zeros ends in audio://error', { timeout: 150000 }, async (t) => {
  const data = temporaryFolder('kavelo-silent-');
  const microphone = await addMicrophone('quiet_mic', 'Stille-microfoon');
  const headless = new Headless(data);
  try {
    const started = performance.now();
    await headless.ok('audio_start', { recordingId: 'stil', deviceId: 'quiet_mic', systemAudio: false });
    const error = await headless.waitFor((e) => e.event === 'audio://error', 140000);
    t.diagnostic(`reported after ${((performance.now() - started) / 1000).toFixed(1)} s`);
    assert.deepEqual(error.payload, {
      code: 'SILENT_AUDIO_DETECTED',
      message: 'microfoon niet meer bereikbaar na 5 herstartpogingen (de microfoon levert alleen nog stilte ' +
        '(gedempt of geweigerd?)); er wordt vanaf nu niets meer opgenomen; het verslag bevat wat er tot dit ' +
        'moment stond',
    });
    assert.deepEqual((await headless.ok('audio_stop')).ok, { last_sequence: headless.named('audio://chunk').length });
  } finally {
    await headless.end();
    microphone.remove();
    cleanup(data);
  }
});
