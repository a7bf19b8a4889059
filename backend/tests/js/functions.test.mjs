// Server functions beyond the recording road: browser sign-in, tips, e-mail change,
// organisation administration, logos and template generation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { startBackend, newUser, newOrganization, addMember, waitFor, call } from './helpers.mjs';

let backend;
before(async () => { backend = await startBackend(); });
after(async () => backend?.stop());

async function browserSignIn(provider, email, action = 'continue') {
  const verifier = randomBytes(32).toString('base64url');
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  const prep = await backend.client().functions.invoke('oauth-prepare', { body: { provider, client_type: 'ios', code_challenge: challenge } });
  assert.equal(prep.error, null);
  const page = await fetch(prep.data.authorize_url);
  assert.equal(page.status, 200);
  assert.match(await page.text(), /<form/);
  const state = new URL(prep.data.authorize_url).searchParams.get('state');
  const res = await fetch(`${backend.url}/auth/v1/oauth/authorize`, {
    method: 'POST', redirect: 'manual', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ state, email, full_name: 'Browser Gebruiker', action }),
  });
  assert.equal(res.status, 303);
  const location = new URL(res.headers.get('location'));
  assert.equal(location.protocol, 'kavelo:');
  assert.equal(location.host, 'oauth-callback');
  const code = location.searchParams.get('code');
  if (!code) return { location };
  const exchange = await call(backend, 'POST', '/functions/v1/oauth-mobile-exchange', { body: { code, code_verifier: verifier } });
  return { location, exchange, state };
}

test('browser sign-in reaches each outcome', async () => {
  const fresh = await browserSignIn('microsoft', 'nieuw.sso@example.com');
  assert.equal(fresh.exchange.status, 200);
  assert.equal(fresh.exchange.json.outcome, 'session');
  const { session, user } = fresh.exchange.json;
  assert.equal(user.email, 'nieuw.sso@example.com');
  assert.equal(user.app_metadata.provider, 'microsoft');
  const c = backend.client();
  assert.equal((await c.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token })).error, null);
  const profile = await c.from('profiles').select('full_name').eq('user_id', user.id).single();
  assert.equal(profile.data.full_name, 'Browser Gebruiker');

  // The state is single use.
  const replay = await fetch(`${backend.url}/auth/v1/oauth/authorize`, {
    method: 'POST', redirect: 'manual', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ state: fresh.state, email: 'ander@example.com', action: 'continue' }),
  });
  assert.equal(replay.status, 400);

  const other = await browserSignIn('google', 'nieuw.sso@example.com');
  assert.equal(other.exchange.json.outcome, 'error');
  assert.equal(other.exchange.json.error_code, 'account_exists_other_provider');
  assert.equal(other.exchange.json.detail.provider, 'microsoft');

  const pw = await newUser(backend);
  const link = await browserSignIn('google', pw.email);
  assert.equal(link.exchange.json.outcome, 'link_email_sent');
  assert.equal(link.exchange.json.email, pw.email);
  assert.equal(link.exchange.json.provider, 'google');
  const mail = backend.outbox().find((m) => m.headers['x-kavelo-kind'] === 'account_link');
  const handoff = mail.body.match(/kavelo:\/\/auth\/callback\?code=([0-9a-f]{64})/)[1];
  const joined = await call(backend, 'POST', '/functions/v1/oauth-mobile-exchange', { body: { code: handoff.toUpperCase() } });
  assert.equal(joined.json.outcome, 'session');
  assert.equal(joined.json.user.email, pw.email);

  const cancelled = await browserSignIn('google', 'x@example.com', 'cancel');
  assert.equal(cancelled.location.searchParams.get('error'), 'access_denied');

  const badProvider = await backend.client().functions.invoke('oauth-prepare', { body: { provider: 'github', code_challenge: 'x'.repeat(43) } });
  assert.equal(badProvider.error.context.status, 400);
});

test('tips come as Markdown, in order', async () => {
  const { data, error } = await backend.client().functions.invoke('get-tips', { body: {} });
  assert.equal(error, null);
  assert.ok(data.tips.length >= 4);
  assert.ok(data.tips.every((t) => typeof t.body === 'string' && typeof t.sort_order === 'number'));
  assert.match(data.tips[0].body, /\*\*/);
});

test('e-mail change: password check, pending status, confirmation link, cancel', async () => {
  const u = await newUser(backend);
  const c = u.client;
  const noPw = await c.functions.invoke('send-email-change', { body: { newEmail: 'nieuw@example.net' } });
  assert.equal(noPw.error.context.status, 400);
  const noPwBody = await noPw.error.context.json();
  assert.equal(noPwBody.error_code, 'reauth_required');
  assert.equal(noPwBody.reason, 'password');
  const wrongPw = await c.functions.invoke('send-email-change', { body: { newEmail: 'nieuw@example.net', password: 'fout' } });
  assert.equal((await wrongPw.error.context.json()).error_code, 'wrong_password');
  const same = await c.functions.invoke('send-email-change', { body: { newEmail: u.email, password: u.password } });
  assert.equal((await same.error.context.json()).error_code, 'same_email');
  const taken = await newUser(backend);
  const inUse = await c.functions.invoke('send-email-change', { body: { newEmail: taken.email, password: u.password } });
  assert.equal(inUse.error.context.status, 409);

  const ok = await c.functions.invoke('send-email-change', { body: { newEmail: ' Nieuw@Example.net ', password: u.password } });
  assert.equal(ok.error, null);
  assert.equal(ok.data.ok, true);
  const status = await c.rpc('get_email_change_status');
  assert.equal(status.data[0].pending_email, 'nieuw@example.net');
  assert.ok(status.data[0].sent_at);
  const resend = await c.functions.invoke('send-email-change', { body: { newEmail: 'nieuw@example.net', password: u.password } });
  assert.equal(resend.error.context.status, 429);

  const cancel = await c.functions.invoke('cancel-email-change');
  assert.equal(cancel.data.ok, true);
  assert.equal((await c.rpc('get_email_change_status')).data[0].pending_email, null);
  const oldMail = backend.outbox().filter((m) => m.headers['x-kavelo-kind'] === 'email_change').pop();
  const oldHash = oldMail.body.match(/token_hash: ([0-9a-f]{64})/)[1];
  assert.ok((await backend.client().auth.verifyOtp({ type: 'email_change', token_hash: oldHash })).error);

  backend.sql(`UPDATE users SET email_change_sent_at = NULL WHERE id = '${u.user.id}'`);
  await c.functions.invoke('send-email-change', { body: { newEmail: 'nieuw@example.net', password: u.password } });
  const mail = backend.outbox().filter((m) => m.headers['x-kavelo-kind'] === 'email_change').pop();
  assert.equal(mail.headers.to, 'nieuw@example.net');
  const v = await backend.client().auth.verifyOtp({ type: 'email_change', token_hash: mail.body.match(/token_hash: ([0-9a-f]{64})/)[1] });
  assert.equal(v.error, null);
  const after = await c.rpc('get_email_change_status');
  assert.equal(after.data[0].pending_email, null);
  assert.equal((await c.from('profiles').select('email').eq('user_id', u.user.id).single()).data.email, 'nieuw@example.net');
  assert.equal((await backend.client().auth.signInWithPassword({ email: 'nieuw@example.net', password: u.password })).error, null);
});

test('invitations, removal and roles follow owner and admin rights', async () => {
  const owner = await newUser(backend, 'Eva Eigenaar');
  const member = await newUser(backend, 'Lid');
  const org = await newOrganization(backend, owner, 'Team BV');
  await addMember(backend, org.id, member.user.id, 'member');

  const denied = await member.client.functions.invoke('send-team-invite', { body: { organization_id: org.id, name: 'x', email: 'x@example.com', can_record: true } });
  assert.equal(denied.error.context.status, 403);
  const invite = await owner.client.functions.invoke('send-team-invite', { body: { organization_id: org.id, name: 'nieuwkomer', email: 'nieuwkomer@example.com', can_record: true } });
  assert.equal(invite.error, null);
  const twice = await owner.client.functions.invoke('send-team-invite', { body: { organization_id: org.id, name: 'nieuwkomer', email: 'nieuwkomer@example.com', can_record: true } });
  assert.match((await twice.error.context.json()).error, /already invited/);
  const existing = await owner.client.functions.invoke('send-team-invite', { body: { organization_id: org.id, name: 'lid', email: member.email, can_record: true } });
  assert.match((await existing.error.context.json()).error, /already a member/);
  assert.ok(backend.outbox().some((m) => m.headers['x-kavelo-kind'] === 'team_invite' && m.headers.to === 'nieuwkomer@example.com'));

  // Signing up with the invited address joins the organisation.
  const c = backend.client();
  const { data } = await c.auth.signUp({ email: 'nieuwkomer@example.com', password: 'geheim-wachtwoord', options: { data: { full_name: 'Nieuwkomer' } } });
  const prof = await c.from('profiles').select('organization_id, organizations(name)').eq('user_id', data.user.id).single();
  assert.equal(prof.data.organizations.name, 'Team BV');
  const pending = await owner.client.from('organization_invites').select('id, email, status').eq('organization_id', org.id).eq('status', 'pending');
  assert.deepEqual(pending.data, []);

  const removeOwner = await owner.client.functions.invoke('remove-organization-member', { body: { organization_id: org.id, user_id: owner.user.id } });
  assert.equal(removeOwner.error.context.status, 403);
  const byMember = await member.client.functions.invoke('remove-organization-member', { body: { organization_id: org.id, user_id: data.user.id } });
  assert.equal(byMember.error.context.status, 403);
  const removed = await owner.client.functions.invoke('remove-organization-member', { body: { organization_id: org.id, user_id: member.user.id } });
  assert.equal(removed.data.ok, true);
  const left = await member.client.from('profiles').select('organization_id').eq('user_id', member.user.id).single();
  assert.equal(left.data.organization_id, null);
  assert.deepEqual((await member.client.from('organizations').select('id')).data, []);
});

test('logos: upload by admins, public URL, type checks', async () => {
  const owner = await newUser(backend);
  const org = await newOrganization(backend, owner, 'Logo BV');
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), randomBytes(64)]);
  const path = `${org.id}/brand_logo.png`;
  const up = await owner.client.storage.from('logos').upload(path, new Blob([png], { type: 'image/png' }), { upsert: true, contentType: 'image/png' });
  assert.equal(up.error, null, JSON.stringify(up.error));
  const { data } = owner.client.storage.from('logos').getPublicUrl(path);
  const res = await fetch(`${data.publicUrl}?t=${Date.now()}`);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'image/png');
  assert.deepEqual(Buffer.from(await res.arrayBuffer()), png);

  const stranger = await newUser(backend);
  const denied = await stranger.client.storage.from('logos').upload(path, png, { upsert: true, contentType: 'image/png' });
  assert.ok(denied.error);
  const notImage = await owner.client.storage.from('logos').upload(`${org.id}/brand_logo.jpg`, Buffer.from('<svg/>'), { upsert: true, contentType: 'image/svg+xml' });
  assert.ok(notImage.error);
});

test('template generation moves pending templates to ready', async () => {
  const owner = await newUser(backend);
  const org = await newOrganization(backend, owner, 'Sjabloon BV');
  const t = await owner.client.from('prompt_templates').insert({ name: 'Retro', scope: 'organization', organization_id: org.id, created_by: owner.user.id, generation_status: 'pending', builder_config: { sections: [{ label: 'Samenvatting', on: true }] } }).select('id').single();
  const gen = await owner.client.functions.invoke('request-prompt-template-generation', { body: { template_id: t.data.id } });
  assert.equal(gen.error, null);
  const ready = await waitFor(async () => {
    const { data } = await owner.client.from('prompt_templates').select('id, generation_status, generation_completed_at, system_prompt').eq('id', t.data.id).single();
    return data.generation_status === 'ready' ? data : null;
  });
  assert.ok(ready.generation_completed_at);
  assert.match(ready.system_prompt, /Samenvatting/);
  const again = await owner.client.functions.invoke('request-prompt-template-generation', { body: { template_id: t.data.id } });
  assert.equal(again.data.status, 'regenerating');
});

test('functions refuse malformed bodies and unknown names clearly', async () => {
  const u = await newUser(backend);
  const token = u.session.access_token;
  const badJson = await call(backend, 'POST', '/functions/v1/init-recording', { token, body: '{oops', headers: { 'Content-Type': 'application/json' } });
  assert.equal(badJson.status, 400);
  assert.equal(badJson.json.error_code, 'invalid_json');
  const wrongType = await call(backend, 'POST', '/functions/v1/init-recording', { token, body: 'user_id=1', headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  assert.equal(wrongType.status, 415);
  const array = await call(backend, 'POST', '/functions/v1/init-recording', { token, body: [] });
  assert.equal(array.status, 400);
  const unknown = await call(backend, 'POST', '/functions/v1/does-not-exist', { token, body: {} });
  assert.equal(unknown.status, 404);
  const cors = await fetch(`${backend.url}/functions/v1/init-recording`, { method: 'OPTIONS', headers: { Origin: 'kavelo-app://ui', 'Access-Control-Request-Method': 'POST' } });
  assert.equal(cors.headers.get('access-control-allow-origin'), 'kavelo-app://ui');
  assert.match(cors.headers.get('access-control-allow-headers'), /x-recording-secret/);
  const evil = await fetch(`${backend.url}/rest/v1/profiles`, { headers: { Origin: 'https://evil.example' } });
  assert.equal(evil.headers.get('access-control-allow-origin'), null);
});
