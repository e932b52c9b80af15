// Builds the page into one folder: index.html, app.js, app.css and the
// capture library's chunk (snapshot.js), loaded on the first share.
//   node build.mjs [--outdir DIR] [--demo] [--no-minify]
// --demo also adds the fake native side (demo/), for running the page in a
// plain browser; its default folder is dist-demo.
import { copyFile, mkdir, readdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { releaseDefines } from './release-settings.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const demo = args.includes('--demo');
const minify = !args.includes('--no-minify');
const outIndex = args.indexOf('--outdir');
const outdir = path.resolve(outIndex >= 0 ? args[outIndex + 1] : path.join(here, demo ? 'dist-demo' : 'dist'));

let esbuild;
try {
  esbuild = await import('esbuild');
} catch {
  console.error(`ui/node_modules is missing or incomplete: run scripts/install-deps.sh (it runs "npm ci" in ui/).`);
  process.exit(1);
}

// The folder is embedded whole into the executable: start from an empty one,
// but only ever delete what this build writes.
const ours = /\.(html|js|css|map|json)$/;
await mkdir(outdir, { recursive: true });
for (const name of await readdir(outdir)) {
  if (ours.test(name)) await rm(path.join(outdir, name), { force: true });
}

const result = await esbuild.build({
  absWorkingDir: here,
  entryPoints: { app: 'src/main.tsx' },
  outdir,
  bundle: true,
  splitting: true,
  format: 'esm',
  entryNames: '[name]',
  chunkNames: '[name]',
  assetNames: '[name]',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  target: ['es2022', 'chrome110', 'safari16'],
  minify,
  sourcemap: false,
  legalComments: 'eof',
  metafile: true,
  logLevel: 'warning',
  define: { 'process.env.NODE_ENV': '"production"', ...releaseDefines },
});

await copyFile(path.join(here, 'index.html'), path.join(outdir, 'index.html'));

if (demo) {
  await esbuild.build({
    absWorkingDir: here,
    entryPoints: ['demo/fake-native.ts'],
    outfile: path.join(outdir, 'fake-native.js'),
    bundle: true,
    format: 'iife',
    target: ['es2020'],
    logLevel: 'warning',
  });
  await copyFile(path.join(here, 'demo/index.html'), path.join(outdir, 'demo.html'));
}

const expected = new Set(['index.html', 'app.js', 'app.css', 'snapshot.js', ...(demo ? ['fake-native.js', 'demo.html'] : [])]);
const written = (await readdir(outdir)).filter((n) => ours.test(n));
const unexpected = written.filter((n) => !expected.has(n));
const missing = [...expected].filter((n) => !written.includes(n));
if (unexpected.length || missing.length) {
  // The executable embeds these files by name; a new chunk must be announced, not slipped in.
  console.error(`unexpected page files: extra [${unexpected.join(', ')}] missing [${missing.join(', ')}]`);
  process.exit(1);
}
const bytes = Object.fromEntries(Object.entries(result.metafile.outputs).map(([f, o]) => [path.basename(f), o.bytes]));
console.log(`page built in ${outdir}: ${written.sort().map((n) => (bytes[n] ? `${n} ${bytes[n]} B` : n)).join(', ')}`);
