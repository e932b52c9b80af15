// Real-browser test support: builds the demo page once, serves it from
// 127.0.0.1 and drives Debian's Chromium through playwright-core.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import type { FakeSetup } from '../../demo/fake-native';

export const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const CHROMIUM = process.env.TALLYFOX_CHROMIUM ?? '/usr/bin/chromium';

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export function buildDemo(outdir: string): void {
  execFileSync(process.execPath, [path.join(uiRoot, 'build.mjs'), '--demo', '--outdir', outdir], {
    cwd: uiRoot,
    stdio: 'pipe',
  });
}

export interface Served {
  url: string;
  close(): Promise<void>;
}

/** Serves one folder on loopback, the demo page as "/". */
export async function serve(dir: string): Promise<Served> {
  const server = http.createServer(async (req, res) => {
    const name = new URL(req.url ?? '/', 'http://x').pathname.slice(1) || 'demo.html';
    if (name.includes('/') || name.includes('..') || !existsSync(path.join(dir, name))) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(name)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(await readFile(path.join(dir, name)));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((r) => server.close(() => r())),
  };
}

export function launch(): Promise<Browser> {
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

export interface OpenPage {
  context: BrowserContext;
  page: Page;
  /** Every request the page made that did not go to the served folder. */
  foreign: string[];
  consoleLines: string[];
}

/** A window of the program's width, with the fake native side set up before load. */
export async function openPage(
  browser: Browser,
  served: Served,
  setup: FakeSetup,
  opts: { height?: number; reducedMotion?: boolean; permissions?: string[] } = {},
): Promise<OpenPage> {
  const context = await browser.newContext({
    viewport: { width: 420, height: opts.height ?? 420 },
    deviceScaleFactor: 1,
    locale: 'zh-CN',
    timezoneId: 'Asia/Shanghai',
    reducedMotion: opts.reducedMotion === false ? 'no-preference' : 'reduce',
    acceptDownloads: true,
  });
  if (opts.permissions) await context.grantPermissions(opts.permissions, { origin: served.url });
  const page = await context.newPage();
  const foreign: string[] = [];
  const consoleLines: string[] = [];
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(served.url) && !u.startsWith('data:') && !u.startsWith('blob:')) foreign.push(u);
  });
  page.on('console', (m) => consoleLines.push(m.text()));
  await page.addInitScript((s) => {
    (window as unknown as { __fakeSetup: unknown }).__fakeSetup = s;
  }, setup);
  await page.goto(served.url);
  return { context, page, foreign, consoleLines };
}
