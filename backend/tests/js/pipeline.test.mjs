// The recording road: init → chunk uploads through signed URLs → list → finalise → phases →
// report in the outbox with the joined audio.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBackend, newUser, waitFor, call } from './helpers.mjs';

let backend;
let chunks; // Uint8Array[] of whole ADTS frames

function adtsFrames(buf) {
  const frames = [];
  let pos = 0;
  while (pos + 7 <= buf.length) {
    assert.equal(buf[pos], 0xff);
    const len = ((buf[pos + 3] & 0x03) << 11) | (buf[pos + 4] << 3) | (buf[pos + 5] >> 5);
    frames.push(buf.subarray(pos, pos + len));
    pos += len;
  }
  return frames;
}

function makeChunks(count) {
  const dir = mkdtempSync(join(tmpdir(), 'kavelo-aac-'));
  const file = join(dir, 'tone.aac');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=8', '-ac', '1', '-ar', '48000',
    '-c:a', 'aac', '-b:a', '96k', '-f', 'adts', file]);
  const frames = adtsFrames(readFileSync(file));
  const per = Math.ceil(frames.length / count);
  const out = [];
  for (let i = 0; i < count; i++) out.push(Buffer.concat(frames.slice(i * per, (i + 1) * per)));
  return out.filter((c) => c.length > 0);
}

before(async () => {
  backend = await startBackend();
  chunks = makeChunks(10);
});
after(async () => backend?.stop());

async function init(client, user, extra = {}) {
  const { data, error } = await client.functions.invoke('init-recording', {
    body: { user_id: user.id, user_email: user.email, user_name: 'Anna', meeting_name: 'Weekstart', source: 'windows', language: 'nl', ...extra },
  });
  assert.equal(error, null, error && (await error.context?.text?.()));
  return data;
}

async function uploadUrls(recordingId, secret, start = 1, count = 50) {
  const res = await fetch(`${backend.url}/functions/v1/generate-upload-urls`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'x-recording-secret': secret },
    body: JSON.stringify({ recording_id: recordingId, start_sequence: start, count }),
  });
  return { status: res.status, body: await res.json() };
}

const put = (url, bytes) => fetch(url, { method: 'PUT', headers: { 'Content-Type': 'audio/aac', 'x-upsert': 'false' }, body: bytes });

test('a recording goes from init through signed uploads to a delivered report', async () => {
  const { client, user } = await newUser(backend, 'Anna de Vries');
  const reg = await init(client, user);
  assert.match(reg.recording_id, /^[0-9a-f-]{36}$/);
  assert.equal(typeof reg.recording_secret, 'string');
  assert.equal(reg.deduplicated, false);

  const { status, body } = await uploadUrls(reg.recording_id, reg.recording_secret);
  assert.equal(status, 200);
  assert.equal(body.urls.length, 50);
  assert.deepEqual(body.urls.slice(0, 2).map((u) => u.sequence), [1, 2]);

  for (let i = 0; i < chunks.length; i++) {
    const res = await put(body.urls[i].url, chunks[i]);
    assert.equal(res.status, 200, await res.text());
  }
  // The same chunk again: the object exists, the client counts 409 as done.
  const again = await put(body.urls[3].url, chunks[3]);
  assert.equal(again.status, 409);
  assert.equal((await again.json()).error, 'Duplicate');

  const list = await client.functions.invoke('list-recording-chunks', { body: { recording_id: reg.recording_id } });
  assert.equal(list.error, null);
  assert.deepEqual(list.data.uploaded_sequences, chunks.map((_, i) => i + 1));
  assert.deepEqual(list.data.missing, []);

  // The pause heartbeat is accepted and changes no phase.
  const hb = await client.functions.invoke('finalize-recording', {
    body: { recording_id: reg.recording_id, user_id: user.id, diagnostic_sync: true, diagnostics: { platform: 'ios', isPaused: true, totalPausedMs: 1200 } },
  });
  assert.equal(hb.error, null);
  assert.equal(hb.data.diagnostic_sync, true);

  const { data: meeting } = await client.from('meetings').select('id').eq('recording_id', reg.recording_id).maybeSingle();
  assert.ok(meeting?.id);
  const status0 = await client.rpc('get_recording_status', { p_meeting_id: meeting.id });
  assert.equal(status0.data.phase, 'recording');

  const fin = await client.functions.invoke('finalize-recording', {
    body: {
      recording_id: reg.recording_id, user_id: user.id, user_email: user.email, user_name: 'Anna de Vries',
      meeting_name: 'Weekstart', recipients: [{ name: 'Bob', email: 'Bob@Example.org' }], participants: ['Anna de Vries', 'Bob'],
      upload_mode: 'ios_aac_chunks', include_transcription: true, attachment_word: false, speaker_count: 2, speaker_count_mode: 'exact',
      output_language: 'nl', diagnostics: { summary: 'windows', lastSequence: chunks.length, uploadedCount: chunks.length, failedChunks: [] },
    },
  });
  assert.equal(fin.error, null);
  assert.equal(fin.data.status, 'submitted');
  assert.equal(fin.data.chunk_count, chunks.length);

  // The status poll sees every phase in order and ends delivered.
  const seen = new Set();
  const delivered = await waitFor(async () => {
    const { data, error } = await client.rpc('get_recording_status', { p_meeting_id: meeting.id });
    assert.equal(error, null);
    seen.add(data.phase);
    return data.phase === 'delivered' ? data : null;
  }, 10000, 20);
  assert.ok(delivered.delivered_at);
  assert.equal(delivered.recipient_count, 2);
  assert.ok(seen.has('transcribing') || seen.has('generating'), `phases seen: ${[...seen]}`);

  const row = await client.from('meetings').select('participants, speaker_count, include_transcription, status, recipients').eq('id', meeting.id).single();
  assert.deepEqual(row.data.participants, ['Anna de Vries', 'Bob']);
  assert.equal(row.data.status, 'delivered');
  assert.deepEqual(row.data.recipients, [{ name: 'Bob', email: 'bob@example.org' }]);

  const report = backend.outbox().find((m) => m.headers['x-kavelo-kind'] === 'report');
  assert.ok(report, 'report mail in the outbox');
  assert.match(report.headers.to, /bob@example\.org/);
  assert.match(report.headers.to, new RegExp(user.email.replace('.', '\\.')));
  assert.match(report.headers.subject, /Weekstart/);
  assert.match(report.body, /Bob/);
  const link = report.body.match(/Audio: (\S+)/)[1];
  const audio = await fetch(link);
  assert.equal(audio.status, 200);
  const bytes = Buffer.from(await audio.arrayBuffer());
  assert.equal(bytes.length, chunks.reduce((n, c) => n + c.length, 0));
  const dir = mkdtempSync(join(tmpdir(), 'kavelo-joined-'));
  const file = join(dir, 'joined.aac');
  execFileSync('cp', ['/dev/null', file]);
  await import('node:fs').then((fs) => fs.writeFileSync(file, bytes));
  const decode = spawnSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-']);
  assert.equal(decode.status, 0, decode.stderr.toString());

  // A forged or foreign link gives nothing.
  assert.equal((await fetch(link.replace(/token=.*/, 'token=x'))).status, 403);

  // Finalising twice does not start the pipeline again.
  const twice = await client.functions.invoke('finalize-recording', { body: { recording_id: reg.recording_id, user_id: user.id } });
  assert.equal(twice.data.already_finalized, true);
});

test('finalise refuses a recording with a gap and names the missing chunks', async () => {
  const { client, user } = await newUser(backend);
  const reg = await init(client, user, { meeting_name: 'Gat' });
  const { body } = await uploadUrls(reg.recording_id, reg.recording_secret, 1, 5);
  for (const i of [0, 1, 3]) assert.equal((await put(body.urls[i].url, chunks[i])).status, 200);
  const list = await client.functions.invoke('list-recording-chunks', { body: { recording_id: reg.recording_id } });
  assert.deepEqual(list.data.missing, [3]);
  const fin = await client.functions.invoke('finalize-recording', {
    body: { recording_id: reg.recording_id, user_id: user.id, recipients: [], diagnostics: { lastSequence: 5 } },
  });
  assert.ok(fin.error);
  assert.equal(fin.error.context.status, 409);
  const err = await fin.error.context.json();
  assert.equal(err.error_code, 'chunks_missing');
  assert.deepEqual(err.missing, [3, 5]);
});

test('the storage fallback uploads with the session and overwrites', async () => {
  const { client, user } = await newUser(backend);
  const reg = await init(client, user, { meeting_name: 'Fallback' });
  const path = `${reg.recording_id}/chunks/00007.aac`;
  const up = await client.storage.from('recordings').upload(path, chunks[0], { contentType: 'audio/aac', upsert: true });
  assert.equal(up.error, null);
  assert.equal(up.data.fullPath, `recordings/${path}`);
  const again = await client.storage.from('recordings').upload(path, chunks[1], { contentType: 'audio/aac', upsert: true });
  assert.equal(again.error, null);
  const noUpsert = await client.storage.from('recordings').upload(path, chunks[1], { contentType: 'audio/aac', upsert: false });
  assert.equal(noUpsert.error?.statusCode ?? String(noUpsert.error?.status), '409');
  const dl = await client.storage.from('recordings').download(path);
  assert.equal(dl.error, null);
  assert.equal(Buffer.from(await dl.data.arrayBuffer()).length, chunks[1].length);

  // createSignedUploadUrl + uploadToSignedUrl, as the client library does it.
  const signed = await client.storage.from('recordings').createSignedUploadUrl(`${reg.recording_id}/chunks/00008.aac`);
  assert.equal(signed.error, null);
  const viaToken = await backend.client().storage.from('recordings').uploadToSignedUrl(signed.data.path, signed.data.token, chunks[2], { contentType: 'audio/aac' });
  assert.equal(viaToken.error, null);
  assert.equal(viaToken.data.fullPath, `recordings/${reg.recording_id}/chunks/00008.aac`);

  // Only audio: a text body or non-ADTS bytes are refused.
  const text = await client.storage.from('recordings').upload(`${reg.recording_id}/chunks/00009.aac`, Buffer.from('hallo'), { contentType: 'text/plain', upsert: true });
  assert.ok(text.error);
  const junk = await client.storage.from('recordings').upload(`${reg.recording_id}/chunks/00009.aac`, Buffer.from('hallo'), { contentType: 'audio/aac', upsert: true });
  assert.ok(junk.error);
});

test('init reuses an open recording on a retry and checks the organisation', async () => {
  const { client, user } = await newUser(backend);
  const a = await init(client, user, { meeting_name: 'Retry' });
  const b = await init(client, user, { meeting_name: 'Retry' });
  assert.equal(b.recording_id, a.recording_id);
  assert.equal(b.deduplicated, true);
  // The old secret no longer signs anything; the new one does.
  assert.equal((await uploadUrls(a.recording_id, a.recording_secret)).status, 401);
  assert.equal((await uploadUrls(b.recording_id, b.recording_secret)).status, 200);

  const other = await init(client, user, { meeting_name: 'Another' });
  assert.notEqual(other.recording_id, a.recording_id);

  const foreignOrg = await client.functions.invoke('init-recording', {
    body: { user_id: user.id, user_email: user.email, user_name: '', source: 'windows', language: 'nl', organization_id: '00000000-0000-4000-8000-000000000000' },
  });
  assert.equal(foreignOrg.error.context.status, 403);
  const wrongUser = await client.functions.invoke('init-recording', { body: { user_id: '00000000-0000-4000-8000-000000000000' } });
  assert.equal(wrongUser.error.context.status, 403);
});

test('early speaker mapping fills participants after the audio is there', async () => {
  const { client, user } = await newUser(backend, 'Carla Jansen');
  const reg = await init(client, user, { meeting_name: 'Namen' });
  const { body } = await uploadUrls(reg.recording_id, reg.recording_secret, 1, 2);
  await put(body.urls[0].url, chunks[0]);
  const { data: meeting } = await client.from('meetings').select('id').eq('recording_id', reg.recording_id).maybeSingle();
  const first = await client.functions.invoke('early-speaker-mapping', { body: { meeting_id: meeting.id, on_demand: true } });
  assert.equal(first.data.status, 'dispatched');
  const second = await client.functions.invoke('early-speaker-mapping', { body: { meeting_id: meeting.id, on_demand: true } });
  assert.equal(second.data.reason, 'already_pending');
  const done = await waitFor(async () => {
    const { data } = await client.from('meetings').select('participants, early_mapping_status').eq('id', meeting.id).maybeSingle();
    return data.early_mapping_status === 'done' ? data : null;
  });
  assert.equal(done.participants[0], 'Carla Jansen');
  assert.ok(done.participants.length >= 2);
});

test('upload URLs need the recording secret and valid numbers', async () => {
  const { client, user } = await newUser(backend);
  const reg = await init(client, user, { meeting_name: 'Secret' });
  assert.equal((await uploadUrls(reg.recording_id, 'wrong')).status, 401);
  assert.equal((await uploadUrls(reg.recording_id, reg.recording_secret, 0)).status, 400);
  assert.equal((await uploadUrls(reg.recording_id, reg.recording_secret, 1, 1000)).status, 400);
  const { body } = await uploadUrls(reg.recording_id, reg.recording_secret, 1, 1);
  // A signed URL is bound to its own path.
  const moved = body.urls[0].url.replace('/chunks/00001.aac', '/chunks/00002.aac');
  assert.equal((await put(moved, chunks[0])).status, 400);
  const res = await call(backend, 'POST', '/functions/v1/generate-upload-urls', { key: null, body: '{not json', headers: { 'Content-Type': 'application/json', 'x-recording-secret': reg.recording_secret } });
  assert.equal(res.status, 400);
});
