// Real-browser support for the page's tests and benchmarks: builds the demo
// page (the real page plus the stand-in native side), serves it from
// 127.0.0.1 and drives Debian's Chromium through playwright-core.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { readFile, rm } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const CHROMIUM = process.env.TALLYFOX_CHROMIUM || '/usr/bin/chromium';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

/** Builds the demo page into a fresh temporary folder and serves it; `close` removes both. */
export async function serveDemo() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tallyfox-ui-'));
  execFileSync(process.execPath, [path.join(uiRoot, 'build.mjs'), '--demo', '--outdir', dir], { cwd: uiRoot, stdio: 'pipe' });
  const server = http.createServer(async (req, res) => {
    const name = new URL(req.url ?? '/', 'http://x').pathname.slice(1) || 'demo.html';
    const file = path.join(dir, name);
    if (name.includes('/') || name.includes('..') || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(name)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(await readFile(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    dir,
    url: `http://127.0.0.1:${port}/`,
    async close() {
      await new Promise((r) => server.close(() => r()));
      await rm(dir, { recursive: true, force: true });
    },
  };
}

export function launch() {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM}: run scripts/install-deps.sh`);
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--font-render-hinting=none',
    ],
  });
}

/**
 * Opens the page in a window of the program's width with the stand-in native
 * side set up before load. `foreign` collects every request that left the
 * served folder; `consoleLines` the console's text.
 */
export async function openPage(browser, served, setup, opts = {}) {
  const context = await browser.newContext({
    viewport: { width: 420, height: opts.height ?? 420 },
    deviceScaleFactor: 1,
    locale: 'zh-CN',
    timezoneId: 'Asia/Shanghai',
    reducedMotion: opts.reducedMotion === false ? 'no-preference' : 'reduce',
    acceptDownloads: true,
  });
  if (opts.permissions) await context.grantPermissions(opts.permissions, { origin: served.url.replace(/\/$/, '') });
  const page = await context.newPage();
  const foreign = [];
  const requests = [];
  const consoleLines = [];
  page.on('request', (r) => {
    const u = r.url();
    requests.push(u);
    if (!u.startsWith(served.url) && !u.startsWith('data:') && !u.startsWith('blob:')) foreign.push(u);
  });
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`));
  await page.addInitScript((s) => {
    window.__fakeSetup = s;
  }, setup);
  if (opts.beforeLoad) await opts.beforeLoad(page);
  await page.goto(served.url);
  return { context, page, foreign, requests, consoleLines };
}
