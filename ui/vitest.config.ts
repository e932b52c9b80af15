import { defineConfig } from 'vitest/config';
import { releaseDefines } from './release-settings.mjs';

// Fixed zone for every way the unit tests are started (ctest, npm, npx): the
// ledger's periods and the relative dates depend on local midnight. The test
// workers inherit it from this process.
process.env.TZ = 'Asia/Shanghai';

export default defineConfig({
  define: releaseDefines,
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
