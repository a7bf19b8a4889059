// Runs the backend's Node test suite; exits 77 (skipped) when the dependencies are not installed.
import { existsSync, readdirSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', '@supabase', 'supabase-js'))) {
  console.log('SKIP: backend/tests/js/node_modules is missing; run `npm ci` in backend/tests/js first.');
  process.exit(77);
}
const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).map((f) => join(here, f));
const r = spawnSync(process.execPath, ['--test', '--test-concurrency=2', ...files], { stdio: 'inherit', cwd: here });
process.exit(r.status ?? 1);
