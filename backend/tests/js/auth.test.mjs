// Auth through supabase-js: sign-up, sign-in, refresh rotation, user, sign-out, e-mailed links.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend, newUser, call } from './helpers.mjs';

let backend;
before(async () => { backend = await startBackend(); });
after(async () => backend?.stop());

test('sign-up with metadata gives a session, a profile and an Argon2id hash', async () => {
  const { client, user, session, email } = await newUser(backend, 'Anna de Vries');
  assert.ok(session.access_token && session.refresh_token);
  assert.equal(user.email, email);
  assert.equal(user.user_metadata.full_name, 'Anna de Vries');
  assert.equal(user.user_metadata.signup_source, 'windows_email');
  assert.ok(user.created_at);

  const { data: profile, error } = await client.from('profiles').select('email, full_name, organization_id').eq('user_id', user.id).single();
  assert.equal(error, null);
  assert.deepEqual(profile, { email, full_name: 'Anna de Vries', organization_id: null });

  const rows = JSON.parse(backend.sql(`SELECT encrypted_password FROM users WHERE email = '${email}'`));
  assert.match(rows[0].encrypted_password, /^\$argon2id\$v=19\$/);
  assert.ok(!backend.sql('SELECT * FROM users').includes('geheim-wachtwoord'));
});

test('sign-up and sign-in errors carry the hosted codes', async () => {
  const { email } = await newUser(backend);
  const c = backend.client();
  const dup = await c.auth.signUp({ email, password: 'anders-wachtwoord' });
  assert.equal(dup.error.status, 422);
  assert.match(dup.error.message, /already registered/);
  const weak = await c.auth.signUp({ email: 'weak@example.com', password: '123' });
  assert.equal(weak.error.code, 'weak_password');
  const badMail = await c.auth.signUp({ email: 'geen-adres', password: 'geheim-wachtwoord' });
  assert.equal(badMail.error.status, 400);
  const wrong = await c.auth.signInWithPassword({ email, password: 'fout-wachtwoord' });
  assert.equal(wrong.error.status, 400);
  assert.match(wrong.error.message, /Invalid login credentials/);
  const ok = await c.auth.signInWithPassword({ email: email.toUpperCase(), password: 'geheim-wachtwoord' });
  assert.equal(ok.error, null);
  assert.equal(ok.data.user.email, email);
});

test('refresh tokens rotate and work once', async () => {
  const { client, session } = await newUser(backend);
  const first = await client.auth.refreshSession({ refresh_token: session.refresh_token });
  assert.equal(first.error, null);
  assert.notEqual(first.data.session.refresh_token, session.refresh_token);
  // Using the old one again fails and ends the session it belonged to.
  const reuse = await call(backend, 'POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: session.refresh_token } });
  assert.equal(reuse.status, 400);
  assert.equal(reuse.json.error_code, 'refresh_token_already_used');
  const after = await call(backend, 'POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: first.data.session.refresh_token } });
  assert.equal(after.status, 400);
});

test('getUser, updateUser and local sign-out', async () => {
  const { client, user, email } = await newUser(backend, 'Oude Naam');
  const me = await client.auth.getUser();
  assert.equal(me.data.user.id, user.id);
  const upd = await client.auth.updateUser({ data: { full_name: 'Nieuwe Naam', work_profile: 'onderwijs' } });
  assert.equal(upd.error, null);
  assert.equal(upd.data.user.user_metadata.full_name, 'Nieuwe Naam');
  assert.equal(upd.data.user.user_metadata.signup_source, 'windows_email');
  const { data: profile } = await client.from('profiles').select('full_name').eq('user_id', user.id).single();
  assert.equal(profile.full_name, 'Nieuwe Naam');

  // A second device keeps its session when this one signs out locally.
  const other = backend.client();
  await other.auth.signInWithPassword({ email, password: 'geheim-wachtwoord' });
  const token = (await client.auth.getSession()).data.session.access_token;
  const out = await client.auth.signOut({ scope: 'local' });
  assert.equal(out.error, null);
  const dead = await call(backend, 'GET', '/auth/v1/user', { token });
  assert.equal(dead.status, 401);
  const rest = await call(backend, 'GET', '/rest/v1/profiles?select=id', { token });
  assert.equal(rest.status, 401);
  assert.equal((await other.auth.getUser()).error, null);

  const pw = await other.auth.updateUser({ password: 'nieuw-wachtwoord' });
  assert.equal(pw.error, null);
  assert.equal((await backend.client().auth.signInWithPassword({ email, password: 'nieuw-wachtwoord' })).error, null);
});

test('password recovery mails a token hash that verifyOtp turns into a session', async () => {
  const { email } = await newUser(backend);
  const anon = backend.client();
  const r = await anon.functions.invoke('send-password-reset', { body: { email, redirectTo: 'kavelo-app://ui/#/auth' } });
  assert.equal(r.error, null);
  assert.equal(r.data.ok, true);
  // Unknown addresses get the same answer and no mail.
  const before = backend.outbox().length;
  assert.equal((await anon.functions.invoke('send-password-reset', { body: { email: 'niemand@example.com', redirectTo: 'x' } })).data.ok, true);
  assert.equal(backend.outbox().length, before);

  const mail = backend.outbox().filter((m) => m.headers['x-kavelo-kind'] === 'recovery' && m.headers.to === email).pop();
  const tokenHash = mail.body.match(/token_hash: ([0-9a-f]{64})/)[1];
  assert.match(mail.body, /redirect_to=kavelo-app%3A%2F%2Fui/);
  const v = await anon.auth.verifyOtp({ type: 'recovery', token_hash: tokenHash });
  assert.equal(v.error, null);
  assert.equal(v.data.user.email, email);
  const again = await backend.client().auth.verifyOtp({ type: 'recovery', token_hash: tokenHash });
  assert.equal(again.error.status, 403);

  // The browser link form redirects with the session in the fragment, and only to allowed places.
  const r2 = await anon.functions.invoke('send-password-reset', { body: { email, redirectTo: 'https://evil.example/steal' } });
  assert.equal(r2.error, null);
  const link = backend.outbox().filter((m) => m.headers['x-kavelo-kind'] === 'recovery' && m.headers.to === email).pop().body.match(/(http:\S+verify\S+)/)[1];
  assert.ok(!link.includes('evil.example'));
  const res = await fetch(link, { redirect: 'manual' });
  assert.equal(res.status, 303);
  assert.match(res.headers.get('location'), /^http:\/\/127\.0\.0\.1:\d+\/auth\/v1\/done#access_token=/);
});

test('with --confirm-signup a new account confirms its address first', async () => {
  const strict = await startBackend(['--confirm-signup']);
  try {
    const c = strict.client();
    const { data, error } = await c.auth.signUp({ email: 'nieuw@example.com', password: 'geheim-wachtwoord', options: { data: { full_name: 'Nieuw' } } });
    assert.equal(error, null);
    assert.equal(data.session, null);
    assert.equal(data.user.email, 'nieuw@example.com');
    const login = await c.auth.signInWithPassword({ email: 'nieuw@example.com', password: 'geheim-wachtwoord' });
    assert.equal(login.error.code, 'email_not_confirmed');
    const mail = strict.outbox().find((m) => m.headers['x-kavelo-kind'] === 'signup');
    const tokenHash = mail.body.match(/token_hash: ([0-9a-f]{64})/)[1];
    const v = await c.auth.verifyOtp({ type: 'email', token_hash: tokenHash });
    assert.equal(v.error, null);
    assert.ok(v.data.session.access_token);
    assert.equal((await strict.client().auth.signInWithPassword({ email: 'nieuw@example.com', password: 'geheim-wachtwoord' })).error, null);
  } finally {
    await strict.stop();
  }
});

test('setSession from tokens, as the browser sign-in hands them over', async () => {
  const { session } = await newUser(backend);
  const c = backend.client();
  const s = await c.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
  assert.equal(s.error, null);
  assert.equal(s.data.user.id, session.user.id);
});
