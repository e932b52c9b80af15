// What every browser test file shares: one Chromium and one served demo for
// the file, a page opened with the stand-in native side set up, and reads of
// the page and of the calls it made.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import type { FakeSetup } from '../../demo/fake-native';
import { launch, openPage, serveDemo, uiRoot } from '../../scripts/browser-support.mjs';

export const shots = path.join(uiRoot, 'test-output');

export interface OpenOptions {
  height?: number;
  reducedMotion?: boolean;
  permissions?: string[];
  beforeLoad?: (page: Page) => Promise<void>;
}

/** Starts the browser and the demo server before the file's tests and ends them after. */
export function browserSession() {
  let browser: Browser;
  let served: Awaited<ReturnType<typeof serveDemo>>;
  beforeAll(async () => {
    mkdirSync(shots, { recursive: true });
    served = await serveDemo();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await served?.close();
  });
  return {
    async open(setup: FakeSetup, opts: OpenOptions = {}) {
      const o = await openPage(browser, served, setup, opts);
      return { ...o, page: o.page as Page };
    },
  };
}

export const text = (page: Page, sel: string) => page.locator(sel).first().innerText();
export const texts = (page: Page, sel: string) => page.locator(sel).allInnerTexts();
/** The arguments of every call of `op` the page made, in order. */
export const calls = (page: Page, op: string) =>
  page.evaluate((o) => window.__fake.callsOf(o).map((c) => c.args), op) as Promise<Array<Record<string, unknown>>>;
/** Every window height the page asked for, in order. */
export const heights = async (page: Page) => (await calls(page, 'window.resize')).map((a) => a.height as number);
