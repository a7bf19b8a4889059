// kavelo-headless with scripted audio devices (--audio fake --audio-script FILE).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Headless, cleanup, sleep, temporaryFolder } from './headless.mjs';

test('a scripted unplug moves the recording to the default microphone', { timeout: 30000 }, async () => {
  const data = temporaryFolder('kavelo-fake-');
  const script = join(data, 'devices.json');
  writeFileSync(script, JSON.stringify({
    endpoints: [
      { id: 'usb', name: 'USB-microfoon', rate: 44100, channels: 2, sampleFormat: 's16', amplitude: 0.3 },
      { id: 'builtin', name: 'Ingebouwde microfoon', rate: 48000, channels: 1, amplitude: 0.02 },
      { id: 'speakers', flow: 'render', signal: 'zeros' },
    ],
    defaultCapture: 'builtin',
    defaultRender: 'speakers',
    events: [{ atMs: 1500, action: 'unplug', id: 'usb' }],
  }));
  const headless = new Headless(data, ['--audio', 'fake', '--audio-script', script]);
  try {
    await headless.ok('audio_start', { recordingId: 'nep', deviceId: 'usb-microfoon' });
    await sleep(1200);
    const loud = headless.named('audio://level').filter((e) => e.payload.mic > 0.9);
    assert.ok(loud.length > 5, 'the loud USB microphone is recorded first');
    await sleep(3500);
    const recent = headless.named('audio://level').slice(-5).map((e) => e.payload.mic);
    for (const level of recent) assert.ok(level > 0.1 && level < 0.3, `the quiet default microphone: ${recent}`);
    const stopped = await headless.ok('audio_stop');
    assert.equal(stopped.ok.last_sequence, headless.named('audio://chunk').length);
    assert.equal(headless.named('audio://error').length, 0);
  } finally {
    await headless.end();
    cleanup(data);
  }
});

test('a bad audio script stops kavelo-headless with a clear message', () => {
  const data = temporaryFolder('kavelo-fake-bad-');
  try {
    const script = join(data, 'bad.json');
    writeFileSync(script, JSON.stringify({ endpoints: [{ id: 'x', sampleFormat: 'u8' }] }));
    const result = spawnSync(process.env.KAVELO_HEADLESS,
      ['--data-dir', data, '--audio', 'fake', '--audio-script', script], { input: '', encoding: 'utf8' });
    assert.equal(result.status, 2);
    assert.match(result.stderr, /sampleFormat/);
    assert.equal(result.stdout, '');
  } finally {
    cleanup(data);
  }
});
