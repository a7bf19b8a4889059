// Chunk uploads through signed upload URLs on loopback: 100 KB chunks, 4 in flight, as the
// upload pipeline sends them. Prints chunks/s and latency percentiles for the backend, and for a
// baseline in the same run: the same PUTs to a bare Node HTTP server that only reads the body,
// which shows what loopback and the client cost by themselves.
//
//   node bench/backend/upload_bench.mjs [--bin build/bin/kavelo-backend] [--chunks 400]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
};
const bin = resolve(opt('--bin', process.env.KAVELO_BACKEND_BIN ?? join(here, '../../build/bin/kavelo-backend')));
const total = Number(opt('--chunks', '400'));
const inFlight = 4;
const chunkBytes = 100 * 1024;

function chunk(seq) {
  const b = Buffer.alloc(chunkBytes, seq & 0xff);
  b[0] = 0xff; // ADTS sync word: the backend accepts only audio
  b[1] = 0xf1;
  return b;
}

async function run(urls, label) {
  const latencies = [];
  let next = 0;
  const started = performance.now();
  async function worker() {
    while (next < urls.length) {
      const i = next++;
      const t0 = performance.now();
      const res = await fetch(urls[i], { method: 'PUT', headers: { 'Content-Type': 'audio/aac', 'x-upsert': 'false' }, body: chunk(i + 1) });
      await res.arrayBuffer();
      if (res.status !== 200) throw new Error(`${label}: chunk ${i + 1} answered ${res.status}`);
      latencies.push(performance.now() - t0);
    }
  }
  await Promise.all(Array.from({ length: inFlight }, worker));
  const seconds = (performance.now() - started) / 1000;
  latencies.sort((a, b) => a - b);
  const pct = (p) => latencies[Math.min(latencies.length - 1, Math.floor((p / 100) * latencies.length))];
  return { label, chunksPerSecond: urls.length / seconds, mbPerSecond: (urls.length * chunkBytes) / seconds / 1e6, p50: pct(50), p99: pct(99) };
}

async function startBackend() {
  const dataDir = mkdtempSync(join(tmpdir(), 'kavelo-bench-'));
  const child = spawn(bin, ['--port', '0', '--data-dir', dataDir, '--quiet'], { stdio: ['ignore', 'ignore', 'inherit'] });
  const info = join(dataDir, 'backend.json');
  const t0 = Date.now();
  while (!existsSync(info)) {
    if (Date.now() - t0 > 10000 || child.exitCode !== null) throw new Error('backend did not start');
    await new Promise((r) => setTimeout(r, 20));
  }
  return { child, dataDir, ...JSON.parse(readFileSync(info, 'utf8')), startMs: Date.now() - t0 };
}

async function json(url, { method = 'POST', headers = {}, body } = {}) {
  const res = await fetch(url, { method, headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });
  const out = await res.json();
  if (!res.ok) throw new Error(`${url}: ${res.status} ${JSON.stringify(out)}`);
  return out;
}

if (!existsSync(bin)) {
  console.error(`kavelo-backend not found at ${bin}; build it or pass --bin`);
  process.exit(2);
}
const be = await startBackend();
try {
  const key = { apikey: be.anonKey };
  const signUp = await json(`${be.url}/auth/v1/signup`, { headers: key, body: { email: 'bench@example.com', password: 'bench-wachtwoord' } });
  const auth = { ...key, Authorization: `Bearer ${signUp.access_token}` };
  const reg = await json(`${be.url}/functions/v1/init-recording`, { headers: auth, body: { user_id: signUp.user.id, meeting_name: 'bench', source: 'bench' } });
  const urls = [];
  for (let start = 1; start <= total; start += 50) {
    const batch = await json(`${be.url}/functions/v1/generate-upload-urls`, {
      headers: { 'x-recording-secret': reg.recording_secret },
      body: { recording_id: reg.recording_id, start_sequence: start, count: Math.min(50, total - start + 1) },
    });
    urls.push(...batch.urls.map((u) => u.url));
  }

  const sink = http.createServer((req, res) => {
    req.on('data', () => {});
    req.on('end', () => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{"Key":"x"}'); });
  });
  await new Promise((r) => sink.listen(0, '127.0.0.1', r));
  const sinkUrls = urls.map((_, i) => `http://127.0.0.1:${sink.address().port}/put/${i}`);

  await run(sinkUrls.slice(0, 20), 'warm-up');
  const baseline = await run(sinkUrls, 'baseline (bare Node sink)');
  const backend = await run(urls, 'kavelo-backend signed upload');
  sink.close();

  console.log(`backend start-up to backend.json: ${be.startMs} ms`);
  console.log(`${total} chunks of ${chunkBytes / 1024} KB, ${inFlight} in flight, loopback`);
  for (const r of [baseline, backend]) {
    console.log(`${r.label.padEnd(30)} ${r.chunksPerSecond.toFixed(1).padStart(8)} chunks/s ${r.mbPerSecond.toFixed(1).padStart(7)} MB/s  p50 ${r.p50.toFixed(2)} ms  p99 ${r.p99.toFixed(2)} ms`);
  }
  console.log(`ratio backend/baseline: throughput ${(backend.chunksPerSecond / baseline.chunksPerSecond).toFixed(2)}, p99 ${(backend.p99 / baseline.p99).toFixed(2)}`);
} finally {
  be.child.kill('SIGTERM');
  await new Promise((r) => be.child.once('exit', r));
  rmSync(be.dataDir, { recursive: true, force: true });
}
