// Prints what the page costs to load: gzip sizes of the start-up files
// (app.js + app.css, goal at most 30 KB) and of the capture chunk loaded on the
// first share. `node bench/size.mjs [DIST]`; without DIST it builds into a
// temporary folder first.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
let dist = process.argv[2];
let temp = null;
if (!dist) {
  temp = dist = mkdtempSync(path.join(os.tmpdir(), 'tallyfox-size-'));
  execFileSync(process.execPath, [path.join(ui, 'build.mjs'), '--outdir', dist], { stdio: 'pipe' });
}

const size = (name) => {
  const raw = readFileSync(path.join(dist, name));
  return { raw: raw.length, gz: gzipSync(raw, { level: 9 }).length };
};
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const rows = ['index.html', 'app.js', 'app.css', 'snapshot.js'].map((n) => ({ n, ...size(n) }));
for (const r of rows) console.log(`${r.n.padEnd(12)} ${kb(r.raw).padStart(10)} raw ${kb(r.gz).padStart(9)} gzip`);
const start = rows.filter((r) => r.n === 'app.js' || r.n === 'app.css').reduce((s, r) => s + r.gz, 0);
const chunk = rows.find((r) => r.n === 'snapshot.js').gz;
console.log(`start-up JS+CSS: ${kb(start)} gzip (goal <= 30 KB: ${start <= 30 * 1024 ? 'met' : 'NOT met'})`);
console.log(`capture chunk, first share only: ${kb(chunk)} gzip`);
if (temp) rmSync(temp, { recursive: true, force: true });
