// The page's tests in Debian's Chromium (never a downloaded browser), on the self-contained
// file opened from disk.
import { defineConfig } from '@playwright/test';

export default defineConfig({
  testDir: 'tests',
  timeout: 60_000,
  workers: 1,
  reporter: [['list']],
  outputDir: '../build-web/test-results',
  use: {
    launchOptions: {
      executablePath: process.env.QUILL_CHROMIUM ?? '/usr/bin/chromium',
      // As root (CI) Chromium starts only without its sandbox.
      args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
    },
    acceptDownloads: true,
  },
});
