// Starts a real kavelo-backend on a temporary data folder and a free port, and gives clients.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createClient } from '@supabase/supabase-js';

const here = dirname(fileURLToPath(import.meta.url));
export const backendBin = resolve(process.env.KAVELO_BACKEND_BIN ?? join(here, '../../../build/bin/kavelo-backend'));

export async function startBackend(extraArgs = []) {
  if (!existsSync(backendBin)) throw new Error(`kavelo-backend not found at ${backendBin} (set KAVELO_BACKEND_BIN)`);
  const dataDir = mkdtempSync(join(tmpdir(), 'kavelo-backend-test-'));
  const child = spawn(backendBin, ['--port', '0', '--data-dir', dataDir, '--quiet', '--pace-ms', '150', ...extraArgs], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const infoFile = join(dataDir, 'backend.json');
  const started = Date.now();
  while (!existsSync(infoFile)) {
    if (child.exitCode !== null) throw new Error(`backend exited: ${stderr}`);
    if (Date.now() - started > 10000) throw new Error(`backend did not start: ${stderr}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  const info = JSON.parse(readFileSync(infoFile, 'utf8'));
  const serviceKey = readFileSync(join(dataDir, 'service_role.key'), 'utf8').trim();
  const backend = {
    url: info.url,
    anonKey: info.anonKey,
    serviceKey,
    dataDir,
    stderr: () => stderr,
    client(key = info.anonKey) {
      // Realtime is not used; Node 20 has no WebSocket, so give it an inert one.
      return createClient(info.url, key, {
        auth: { persistSession: false, autoRefreshToken: false },
        realtime: { transport: class InertSocket {} },
      });
    },
    admin() {
      return this.client(serviceKey);
    },
    async stop() {
      if (child.exitCode === null) {
        const done = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await done;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
    outbox() {
      const dir = join(dataDir, 'outbox');
      return readdirSync(dir).filter((f) => f.endsWith('.eml')).sort().map((f) => {
        const text = readFileSync(join(dir, f), 'utf8');
        const [head, ...body] = text.split('\r\n\r\n');
        const headers = Object.fromEntries(head.split('\r\n').map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
        return { file: f, headers, body: body.join('\r\n\r\n') };
      });
    },
    sql(query) {
      return execFileSync('sqlite3', ['-json', join(dataDir, 'kavelo.db'), query], { encoding: 'utf8' });
    },
  };
  return backend;
}

let counter = 0;
// Signs up a fresh user and returns a client signed in as that user.
export async function newUser(backend, name = 'Test Gebruiker') {
  counter += 1;
  const email = `user${counter}-${Date.now()}@example.com`;
  const password = 'geheim-wachtwoord';
  const client = backend.client();
  const { data, error } = await client.auth.signUp({ email, password, options: { data: { full_name: name, signup_source: 'windows_email' } } });
  if (error) throw error;
  return { client, user: data.user, session: data.session, email, password };
}

// Makes an organisation with `owner` as its owner, through the service key.
export async function newOrganization(backend, owner, name = 'Acme') {
  const admin = backend.admin();
  const { data: org, error } = await admin.from('organizations').insert({ name, invite_code: `code-${Date.now()}` }).select().single();
  if (error) throw new Error(JSON.stringify(error));
  await addMember(backend, org.id, owner.user.id, 'owner');
  return org;
}

export async function addMember(backend, orgId, userId, role = 'member') {
  const admin = backend.admin();
  const { error } = await admin.from('organization_members').insert({ organization_id: orgId, user_id: userId, role });
  if (error) throw new Error(JSON.stringify(error));
  const { error: e2 } = await admin.from('profiles').update({ organization_id: orgId }).eq('user_id', userId);
  if (e2) throw new Error(JSON.stringify(e2));
}

export async function waitFor(fn, timeoutMs = 10000, stepMs = 50) {
  const start = Date.now();
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() - start > timeoutMs) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

// Plain fetch against the backend with the public key and an optional bearer token.
export async function call(backend, method, path, { token, body, headers = {}, key = backend.anonKey } = {}) {
  const h = { ...headers };
  if (key) h.apikey = key;
  if (token) h.Authorization = `Bearer ${token}`;
  if (body !== undefined && typeof body !== 'string' && !(body instanceof Uint8Array)) {
    h['Content-Type'] = h['Content-Type'] ?? 'application/json';
    body = JSON.stringify(body);
  }
  const res = await fetch(backend.url + path, { method, headers: h, body, redirect: 'manual' });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch {}
  return { status: res.status, headers: res.headers, text, json };
}
