// Runs one of the page's test suites for CTest: `node scripts/ctest-run.mjs unit|browser`.
// Fails with a plain message when the dependencies were never installed.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const suite = process.argv[2];
const configs = { unit: 'vitest.config.ts', browser: 'vitest.browser.config.ts' };
if (!configs[suite]) {
  console.error('usage: ctest-run.mjs unit|browser');
  process.exit(2);
}
const vitest = path.join(ui, 'node_modules', 'vitest', 'vitest.mjs');
if (!existsSync(vitest)) {
  console.error(`ui/node_modules is missing: run scripts/install-deps.sh (it runs "npm ci" in ui/) before the page's tests.`);
  process.exit(1);
}
if (suite === 'unit') {
  // The page is strict TypeScript; esbuild and Vitest only strip the types, so check them here.
  const tsc = spawnSync(process.execPath, [path.join(ui, 'node_modules', 'typescript', 'bin', 'tsc'), '--noEmit', '-p', '.'], {
    cwd: ui,
    stdio: 'inherit',
  });
  if (tsc.status !== 0) {
    console.error('type check failed');
    process.exit(tsc.status ?? 1);
  }
}
const r = spawnSync(process.execPath, [vitest, 'run', '--config', configs[suite]], {
  cwd: ui,
  stdio: 'inherit',
  // Fixed zone: the relative dates and the history page depend on local midnight.
  env: { ...process.env, TZ: 'Asia/Shanghai' },
});
process.exit(r.status ?? 1);
