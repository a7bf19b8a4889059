// Prints the size of every built asset and the JavaScript the first screen loads
// (the entry script plus its preloaded chunks), and fails when that first load
// grows past the budget.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join, relative } from 'node:path';

const distDir = new URL('../dist/', import.meta.url).pathname;
const initialBudgetBytes = 250 * 1024;

function listFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

function kilobytes(bytes) {
  return (bytes / 1024).toFixed(1).padStart(8) + ' KB';
}

const html = readFileSync(join(distDir, 'index.html'), 'utf8');
const initialScripts = new Set(
  [...html.matchAll(/(?:src|href)="\.\/([^"]+\.js)"/g)].map((match) => match[1]),
);

let initialGzip = 0;
const rows = listFiles(distDir)
  .map((path) => {
    const content = readFileSync(path);
    const name = relative(distDir, path);
    const gzip = gzipSync(content, { level: 9 }).length;
    if (initialScripts.has(name)) initialGzip += gzip;
    return { name, raw: content.length, gzip, initial: initialScripts.has(name) };
  })
  .sort((a, b) => b.gzip - a.gzip);

console.log('\nBundle sizes (raw, gzip):');
for (const row of rows) {
  console.log(`${kilobytes(row.raw)} ${kilobytes(row.gzip)}  ${row.name}${row.initial ? '  [initial]' : ''}`);
}
console.log(`\nInitial JavaScript: ${kilobytes(initialGzip).trim()} gzip (budget ${initialBudgetBytes / 1024} KB)`);
if (initialGzip > initialBudgetBytes) {
  console.error('Initial JavaScript is over budget.');
  process.exit(1);
}
