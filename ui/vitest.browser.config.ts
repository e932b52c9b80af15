import { defineConfig } from 'vitest/config';
import { releaseDefines } from './release-settings.mjs';

// Real Chromium through playwright-core; one file at a time on a 2-core machine.
export default defineConfig({
  define: releaseDefines,
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 120000,
    fileParallelism: false,
  },
});
