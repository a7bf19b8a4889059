// Keys, tokens, row access between users, PKCE and storage paths.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import http from 'node:http';
import { startBackend, newUser, newOrganization, call } from './helpers.mjs';

let backend, a, b, org, recording, meetingId;
const ADTS = Buffer.from([0xff, 0xf1, 0x4c, 0x40, 0x01, 0x7f, 0xfc, 0x21, 0x00]);

before(async () => {
  backend = await startBackend();
  a = await newUser(backend, 'Alice');
  b = await newUser(backend, 'Bert');
  org = await newOrganization(backend, a, 'Alice BV');
  const admin = backend.admin();
  await admin.from('organization_sso_domains').insert({ organization_id: org.id, domain: 'alice.example', verified: true });
  await admin.from('organization_invites').insert({ organization_id: org.id, email: 'gast@example.com', status: 'pending' });
  const team = await a.client.from('teams').insert({ organization_id: org.id, name: 'Team A' }).select().single();
  const tpl = await a.client.from('prompt_templates').insert({ name: 'Geheim', scope: 'team', organization_id: org.id, team_id: team.data.id, created_by: a.user.id }).select().single();
  await a.client.from('prompt_template_team_access').insert({ template_id: tpl.data.id, organization_id: org.id, team_id: team.data.id });
  await a.client.from('user_contacts').insert({ user_id: a.user.id, name: 'Klant', email: 'klant@example.org' });
  const reg = await a.client.functions.invoke('init-recording', { body: { user_id: a.user.id, meeting_name: 'Vertrouwelijk', source: 'windows' } });
  recording = reg.data;
  const up = await a.client.storage.from('recordings').upload(`${recording.recording_id}/chunks/00001.aac`, ADTS, { contentType: 'audio/aac', upsert: true });
  assert.equal(up.error, null);
  meetingId = (await a.client.from('meetings').select('id').eq('recording_id', recording.recording_id).single()).data.id;
});
after(async () => backend?.stop());

const TABLES = ['profiles', 'organizations', 'organization_members', 'organization_invites', 'organization_sso_domains',
  'organization_member_stats', 'teams', 'meetings', 'user_contacts', 'prompt_templates', 'prompt_template_team_access'];

test('no key or a wrong key is refused with 401', async () => {
  for (const path of ['/rest/v1/profiles?select=id', '/auth/v1/user', '/rest/v1/rpc/get_email_change_status']) {
    const res = await fetch(backend.url + path);
    assert.equal(res.status, 401, path);
    const bad = await fetch(backend.url + path, { headers: { apikey: 'eyJhbGciOiJIUzI1NiJ9.e30.abc' } });
    assert.equal(bad.status, 401, path);
  }
  const fn = await call(backend, 'POST', '/functions/v1/init-recording', { key: null, body: { user_id: a.user.id } });
  assert.equal(fn.status, 401);
  const tips = await call(backend, 'POST', '/functions/v1/get-tips', { key: null, body: {} });
  assert.equal(tips.status, 401);
});

test('forged and expired tokens are refused with 401', async () => {
  const token = (await a.client.auth.getSession()).data.session.access_token;
  const [h, p] = token.split('.');
  const claims = JSON.parse(Buffer.from(p, 'base64url'));
  const forgedBody = Buffer.from(JSON.stringify({ ...claims, sub: b.user.id })).toString('base64url');
  const forged = `${h}.${forgedBody}.${token.split('.')[2]}`;
  const none = `${Buffer.from('{"alg":"none","typ":"JWT"}').toString('base64url')}.${forgedBody}.`;
  for (const t of [forged, none, 'garbage']) {
    assert.equal((await call(backend, 'GET', '/rest/v1/profiles?select=id', { token: t })).status, 401);
    assert.equal((await call(backend, 'GET', '/auth/v1/user', { token: t })).status, 401);
    assert.equal((await call(backend, 'POST', '/functions/v1/list-recording-chunks', { token: t, body: { recording_id: recording.recording_id } })).status, 401);
  }
  const short = await startBackend(['--access-token-ttl', '1']);
  try {
    const u = await newUser(short);
    await new Promise((r) => setTimeout(r, 2100));
    const res = await call(short, 'GET', '/rest/v1/profiles?select=id', { token: u.session.access_token });
    assert.equal(res.status, 401);
    assert.match(res.json.message, /expired/i);
    assert.equal((await call(short, 'GET', '/auth/v1/user', { token: u.session.access_token })).status, 401);
  } finally {
    await short.stop();
  }
});

test("user B never sees or changes user A's rows on any table", async () => {
  const leaks = [];
  for (const table of TABLES) {
    const { data, error } = await b.client.from(table).select('*');
    assert.equal(error, null, `${table}: ${JSON.stringify(error)}`);
    for (const row of data) {
      const own = row.user_id === b.user.id;
      const system = table === 'prompt_templates' && row.scope === 'system';
      if (!own && !system) leaks.push(`${table}: ${JSON.stringify(row)}`);
      if (JSON.stringify(row).includes(org.id) || JSON.stringify(row).includes(a.user.id)) leaks.push(`${table} mentions A`);
    }
  }
  assert.deepEqual(leaks, []);

  // Writes aimed at A's rows touch nothing.
  const before = backend.sql('SELECT (SELECT group_concat(full_name) FROM profiles) p, (SELECT group_concat(name) FROM organizations) o, (SELECT group_concat(name) FROM teams) t, (SELECT group_concat(meeting_name) FROM meetings) m, (SELECT group_concat(name) FROM user_contacts) c, (SELECT count(*) FROM organization_invites) i, (SELECT group_concat(role) FROM organization_members) r, (SELECT group_concat(name) FROM prompt_templates) pt');
  const attempts = [
    b.client.from('profiles').update({ full_name: 'X' }).eq('user_id', a.user.id).select(),
    b.client.from('organizations').update({ name: 'X' }).eq('id', org.id).select(),
    b.client.from('organization_members').update({ role: 'member' }).eq('organization_id', org.id).select(),
    b.client.from('teams').update({ name: 'X' }).eq('organization_id', org.id).select(),
    b.client.from('meetings').update({ meeting_name: 'X' }).eq('id', meetingId).select(),
    b.client.from('user_contacts').update({ name: 'X' }).eq('user_id', a.user.id).select(),
    b.client.from('prompt_templates').update({ name: 'X' }).eq('organization_id', org.id).select(),
    b.client.from('user_contacts').delete().eq('user_id', a.user.id).select(),
    b.client.from('organization_invites').delete().eq('organization_id', org.id).select(),
    b.client.from('teams').delete().eq('organization_id', org.id).select(),
    b.client.from('prompt_templates').delete().eq('organization_id', org.id).select(),
    b.client.from('prompt_template_team_access').delete().eq('organization_id', org.id).select(),
  ];
  for (const res of await Promise.all(attempts)) {
    assert.ok(res.error || res.data.length === 0, JSON.stringify(res));
  }
  const insertIntoA = await b.client.from('teams').insert({ organization_id: org.id, name: 'Binnendringer' });
  assert.equal(insertIntoA.error.code, '42501');
  const after = backend.sql('SELECT (SELECT group_concat(full_name) FROM profiles) p, (SELECT group_concat(name) FROM organizations) o, (SELECT group_concat(name) FROM teams) t, (SELECT group_concat(meeting_name) FROM meetings) m, (SELECT group_concat(name) FROM user_contacts) c, (SELECT count(*) FROM organization_invites) i, (SELECT group_concat(role) FROM organization_members) r, (SELECT group_concat(name) FROM prompt_templates) pt');
  assert.equal(after, before);
});

test("user B cannot reach A's recording, chunks or meeting", async () => {
  const c = b.client;
  const rid = recording.recording_id;
  const list = await c.functions.invoke('list-recording-chunks', { body: { recording_id: rid } });
  assert.equal(list.error.context.status, 404);
  const fin = await c.functions.invoke('finalize-recording', { body: { recording_id: rid, user_id: b.user.id } });
  assert.equal(fin.error.context.status, 404);
  const hb = await c.functions.invoke('finalize-recording', { body: { recording_id: rid, user_id: b.user.id, diagnostic_sync: true, diagnostics: {} } });
  assert.equal(hb.error.context.status, 404);
  const map = await c.functions.invoke('early-speaker-mapping', { body: { meeting_id: meetingId } });
  assert.equal(map.error.context.status, 404);
  const status = await c.rpc('get_recording_status', { p_meeting_id: meetingId });
  assert.equal(status.data, null);
  const dl = await c.storage.from('recordings').download(`${rid}/chunks/00001.aac`);
  assert.ok(dl.error);
  const up = await c.storage.from('recordings').upload(`${rid}/chunks/00002.aac`, ADTS, { contentType: 'audio/aac', upsert: true });
  assert.ok(up.error);
  const sign = await c.storage.from('recordings').createSignedUploadUrl(`${rid}/chunks/00003.aac`);
  assert.ok(sign.error);
  const urls = await call(backend, 'POST', '/functions/v1/generate-upload-urls', { key: null, body: { recording_id: rid, start_sequence: 1, count: 1 }, headers: { 'x-recording-secret': 'guess' } });
  assert.equal(urls.status, 401);
  const stored = JSON.parse(backend.sql(`SELECT count(*) n FROM storage_objects WHERE path LIKE '${rid}/%'`))[0].n;
  assert.equal(stored, 1);
});

test('storage keys with traversal or outside the recording prefix are refused', async () => {
  const rid = recording.recording_id;
  const token = (await a.client.auth.getSession()).data.session.access_token;
  const paths = [
    `/storage/v1/object/recordings/${rid}/chunks/../../../jwt_secret`,
    `/storage/v1/object/recordings/${rid}/chunks/%2e%2e/00001.aac`,
    `/storage/v1/object/recordings/${rid}/../x/chunks/00001.aac`,
    `/storage/v1/object/recordings/${rid}/other/00001.aac`,
    `/storage/v1/object/recordings/${rid}/chunks/00000.aac`,
    `/storage/v1/object/logos/../recordings/${rid}/chunks/00001.aac`,
  ];
  // Sent verbatim: fetch() would tidy the dots away before they reach the server.
  const raw = (method, path, body) => new Promise((resolve, reject) => {
    const u = new URL(backend.url);
    const req = http.request({ host: u.hostname, port: u.port, method, path, headers: { apikey: backend.anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'audio/aac', 'x-upsert': 'true' } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
  for (const p of paths) {
    const res = await raw('POST', p, ADTS);
    assert.ok(res.status >= 400 && res.status < 500, `${p} → ${res.status}`);
  }
  for (const p of ['/storage/v1/object/public/logos/../../jwt_secret', '/storage/v1/object/public/logos/%2e%2e/%2e%2e/jwt_secret']) {
    const read = await raw('GET', p);
    assert.ok(read.status >= 400 && read.status < 500, `${p} → ${read.status}`);
    assert.ok(!read.text.match(/^[0-9a-f]{64}$/m));
  }
  const stored = JSON.parse(backend.sql("SELECT count(*) n FROM storage_objects WHERE path LIKE '%..%'"))[0].n;
  assert.equal(stored, 0);
});

test('the browser sign-in refuses a wrong PKCE verifier and burns the code', async () => {
  const verifier = Buffer.from('v'.repeat(32)).toString('base64url');
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  const anon = backend.client();
  const prep = await anon.functions.invoke('oauth-prepare', { body: { provider: 'google', client_type: 'ios', code_challenge: challenge } });
  assert.equal(prep.error, null);
  const state = new URL(prep.data.authorize_url).searchParams.get('state');
  const form = new URLSearchParams({ state, email: 'sso-user@example.com', full_name: 'Sso User', action: 'continue' });
  const submit = await fetch(`${backend.url}/auth/v1/oauth/authorize`, { method: 'POST', body: form, redirect: 'manual', headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  const code = new URL(submit.headers.get('location')).searchParams.get('code');
  const wrong = await call(backend, 'POST', '/functions/v1/oauth-mobile-exchange', { body: { code, code_verifier: Buffer.from('w'.repeat(32)).toString('base64url') } });
  assert.equal(wrong.status, 400);
  assert.equal(wrong.json.outcome, 'error');
  const right = await call(backend, 'POST', '/functions/v1/oauth-mobile-exchange', { body: { code, code_verifier: verifier } });
  assert.equal(right.json.outcome, 'error');
  assert.equal(right.json.error_code, 'code_invalid_or_consumed');
});
