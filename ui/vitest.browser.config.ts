import { defineConfig } from 'vitest/config';

// Real Chromium through playwright-core; one file at a time on a 2-core machine.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 120000,
    fileParallelism: false,
  },
});
