// The share picture and the update banner in real Chromium.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSession, calls, heights, shots, text } from './session';

const { open } = browserSession();

describe('share picture', () => {
  it('copies a PNG of the share area at twice its size, loading the capture code only then', async () => {
    const { page, context, requests, foreign } = await open(
      { scenario: 'result5' },
      { permissions: ['clipboard-read', 'clipboard-write'], height: 686 },
    );
    await page.locator('.share-area').waitFor();
    expect(requests.filter((u) => u.endsWith('/snapshot.js'))).toHaveLength(0);
    const area = await page.locator('.share-area').boundingBox();

    const button = page.locator('.btn-share');
    // The status region is there, empty, before anything is announced in it.
    expect(await page.getByRole('status').allInnerTexts()).toEqual(['']);
    await button.click();
    await expect.poll(() => button.innerText(), { timeout: 15000 }).toBe('图片已复制，可粘贴到聊天');
    // Announced as a status, and still the button's own name.
    expect(await page.getByRole('status').textContent()).toBe('图片已复制，可粘贴到聊天');
    expect(await page.getByRole('button', { name: '图片已复制，可粘贴到聊天', exact: true }).count()).toBe(1);
    expect(requests.filter((u) => u.endsWith('/snapshot.js'))).toHaveLength(1);
    expect(foreign).toEqual([]);

    const picture = await page.evaluate(async () => {
      const items = await navigator.clipboard.read();
      const blob = await items[0]!.getType('image/png');
      const bmp = await createImageBitmap(blob);
      const c = new OffscreenCanvas(bmp.width, bmp.height);
      const ctx = c.getContext('2d')!;
      ctx.drawImage(bmp, 0, 0);
      const corner = [...ctx.getImageData(1, bmp.height - 2, 1, 1).data];
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let bin = '';
      for (const b of bytes) bin += String.fromCharCode(b);
      return { items: items.length, types: items[0]!.types, width: bmp.width, height: bmp.height, corner, b64: btoa(bin) };
    });
    writeFileSync(path.join(shots, 'share-picture.png'), Buffer.from(picture.b64, 'base64'));
    expect(picture.items).toBe(1);
    expect(picture.types).toEqual(['image/png']);
    // Twice the area, inside 12 CSS px of the page's background on every side.
    expect(Math.abs(picture.width - 2 * (area!.width + 24))).toBeLessThanOrEqual(2);
    expect(Math.abs(picture.height - 2 * (area!.height + 24))).toBeLessThanOrEqual(2);
    expect(picture.corner).toEqual([0x0a, 0x0e, 0x1a, 255]);

    // The status goes back to the resting label 4000 ms after the capture ended.
    await expect.poll(() => button.innerText(), { timeout: 6000, interval: 250 }).toBe('📸 复制截图到剪贴板');
    await context.close();
  });

  it('pictures the area as it is now, not an earlier capture', async () => {
    const { page, context } = await open({ scenario: 'result4' }, { permissions: ['clipboard-read', 'clipboard-write'], height: 820 });
    await page.locator('.share-area').waitFor();
    const pictureHeight = async () => {
      await page.locator('.btn-share').click();
      await expect.poll(() => text(page, '.btn-share'), { timeout: 15000 }).toBe('图片已复制，可粘贴到聊天');
      return page.evaluate(async () => {
        const [item] = await navigator.clipboard.read();
        return (await createImageBitmap(await item!.getType('image/png'))).height;
      });
    };
    const areaHeight = () => page.locator('.share-area').evaluate((e) => e.getBoundingClientRect().height);
    const team = await pictureHeight();
    expect(Math.abs(team - 2 * ((await areaHeight()) + 24))).toBeLessThanOrEqual(2);
    await page.getByText('个人战').click();
    await page.getByText('保存新结果').click();
    await expect.poll(() => page.locator('.team').count()).toBe(4);
    const solo = await pictureHeight();
    expect(Math.abs(solo - 2 * ((await areaHeight()) + 24))).toBeLessThanOrEqual(2);
    expect(solo).toBeGreaterThan(team);
    await context.close();
  });

  it('downloads "红包局结算-<ms>.png" when the clipboard refuses the image', async () => {
    const { page, context } = await open({ scenario: 'result2' });
    await page.locator('.share-area').waitFor();
    // Chromium without the clipboard permission refuses the write.
    await page.evaluate(() => {
      navigator.clipboard.write = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    const before = Date.now();
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 15000 }), page.locator('.btn-share').click()]);
    const name = download.suggestedFilename();
    expect(name).toMatch(/^红包局结算-\d{13}\.png$/);
    const ms = Number(name.slice('红包局结算-'.length, -4));
    expect(ms).toBeGreaterThanOrEqual(before - 1000);
    await expect.poll(() => text(page, '.btn-share')).toBe('已发起图片下载，请查看下载目录');
    await context.close();
  });

  it('shows "生成中..." and stays disabled while capturing', async () => {
    const { page, context } = await open({ scenario: 'result2' }, { permissions: ['clipboard-read', 'clipboard-write'] });
    await page.locator('.share-area').waitFor();
    // Hold the clipboard write so the capture stays in flight.
    await page.evaluate(() => {
      const w = window as unknown as { __releaseClipboard?: () => void };
      navigator.clipboard.write = () => new Promise<void>((r) => (w.__releaseClipboard = r));
    });
    const button = page.locator('.btn-share');
    await button.click();
    expect(await button.innerText()).toBe('生成中...');
    expect(await button.isDisabled()).toBe(true);
    // Disabled for assistive technology, yet it keeps the focus: Enter on it
    // does not leave the keyboard user nowhere.
    expect(await button.evaluate((b) => b === document.activeElement)).toBe(true);
    // The write is reached only once the picture is drawn, later on a busy machine.
    await expect
      .poll(() => page.evaluate(() => typeof (window as unknown as { __releaseClipboard?: unknown }).__releaseClipboard))
      .toBe('function');
    await page.evaluate(() => (window as unknown as { __releaseClipboard: () => void }).__releaseClipboard());
    await expect.poll(() => button.innerText()).toBe('图片已复制，可粘贴到聊天');
    expect(await button.isDisabled()).toBe(false);
    await context.close();
  });
});

// The window's height while the offer shows: 420 and the banner, whose notes
// can make it taller than the usual 48 px.
const offerHeight = (page: Page) =>
  page.evaluate(() => {
    const b = document.querySelector('.update-banner')!;
    return 420 + Math.max(48, Math.ceil(b.getBoundingClientRect().height + parseFloat(getComputedStyle(b).marginBottom) - 0.5));
  });

describe('update banner', () => {
  it('offers the update about 3 s after load, downloads with progress and restarts', async () => {
    const { page, context } = await open({ scenario: 'update' });
    await page.locator('.status-page').waitFor();
    const banner = page.locator('.update-banner');
    await banner.waitFor({ timeout: 10000 });
    // Asked once, 3000 ms after the page loaded (times count from the start of navigation).
    const asked = await page.evaluate(() => window.__fake.callsOf('update.check').map((c) => c.at));
    expect(asked).toHaveLength(1);
    expect(asked[0]).toBeGreaterThanOrEqual(3000);
    expect(await text(page, '.update-text')).toBe('发现新版本 v0.1.3');
    // The feed's notes, under the offer.
    expect(await text(page, '.update-notes')).toBe('修复若干问题');
    expect(await page.locator('.update-actions button').allInnerTexts()).toEqual(['稍后', '立即更新']);
    const offered = await offerHeight(page);
    expect(offered).toBeGreaterThan(468);
    // Like a failure's reason, the notes are measured once drawn: the window may
    // first take the usual 48 px, then grows by what the banner needs.
    await expect.poll(async () => (await heights(page)).at(-1)).toBe(offered);
    const beforeInstall = (await heights(page)).length;
    await page.screenshot({ path: path.join(shots, 'update-available.png') });

    await page.getByText('立即更新').click();
    await expect.poll(() => text(page, '.update-text')).toMatch(/^下载中 \d+%$/);
    await expect.poll(async () => Number((await text(page, '.update-text')).match(/\d+/)![0])).toBeGreaterThan(20);
    const bar = await page.locator('.update-progress').boundingBox();
    expect([bar!.width, bar!.height]).toEqual([80, 4]);
    const [label, fill] = await page.evaluate(() => [
      document.querySelector('.update-text')!.textContent!,
      (document.querySelector('.update-progress-bar') as HTMLElement).style.width,
    ]);
    expect(fill).toBe(`${label.match(/\d+/)![0]}%`);
    await page.screenshot({ path: path.join(shots, 'update-downloading.png') });

    await expect.poll(() => text(page, '.update-text'), { timeout: 10000 }).toBe('下载完成，正在重启...');
    await expect.poll(() => page.evaluate(() => window.__fake.callsOf('process.restart').length)).toBe(1);
    const install = await page.evaluate(() => window.__fake.callsOf('update.downloadAndInstall').map((c) => c.args));
    expect(install).toEqual([{ channel: 1 }]);
    // Every change of the update state asks for the height again, even an unchanged one.
    expect((await heights(page)).slice(beforeInstall - 1)).toEqual([offered, 468, 468]);
    await context.close();
  });

  it('"稍后" hides it for this run; a failed install shows "更新失败", the reason, "重试" and "关闭"', async () => {
    const later = await open({ scenario: 'update' });
    await later.page.locator('.update-banner').waitFor({ timeout: 10000 });
    const offered = await offerHeight(later.page);
    await later.page.getByRole('button', { name: '稍后', exact: true }).click();
    expect(await later.page.locator('.update-banner').count()).toBe(0);
    await expect.poll(async () => (await heights(later.page)).slice(-2)).toEqual([offered, 420]);
    await later.context.close();

    const { page, context, consoleLines } = await open({
      scenario: 'update',
      ops: { 'update.downloadAndInstall': { error: '安装包签名无效：安装包的签名无效', kind: 'update_signature', delayMs: 200 } },
    });
    await page.getByText('立即更新').click({ timeout: 10000 });
    await page.locator('.update-failed').waitFor();
    expect(await text(page, '.update-failed-title')).toBe('更新失败');
    expect(await text(page, '.update-reason')).toBe('安装包没有通过签名校验，已拒绝安装，请稍后重试，或从官网下载新版。');
    // The failure with its reason is taller than the usual banner; the window
    // grows by the difference, and again when the details are opened.
    const bannerOuter = () =>
      page.evaluate(() => {
        const b = document.querySelector('.update-banner')!;
        return Math.ceil(b.getBoundingClientRect().height + parseFloat(getComputedStyle(b).marginBottom) - 0.5);
      });
    const lastHeight = async () => (await heights(page)).at(-1);
    const closed = await bannerOuter();
    expect(closed).toBeGreaterThan(48);
    await expect.poll(lastHeight).toBe(420 + closed);
    await page.locator('.update-banner summary').click();
    expect(await text(page, '.update-banner .err-code')).toBe('安装包签名无效：安装包的签名无效');
    const opened = await bannerOuter();
    expect(opened).toBeGreaterThan(closed);
    await expect.poll(lastHeight).toBe(420 + opened);
    expect(consoleLines.some((l) => l.startsWith('update install failed:') && l.includes('安装包签名无效'))).toBe(true);
    await page.screenshot({ path: path.join(shots, 'update-failed.png') });

    // "重试" runs the download again in this page life.
    await page.evaluate(() =>
      window.__fake.set('update.downloadAndInstall', { events: [{ event: 'Finished' }], value: null }),
    );
    await page.getByRole('button', { name: '重试', exact: true }).click();
    await expect.poll(() => text(page, '.update-text')).toBe('下载完成，正在重启...');
    expect(await calls(page, 'update.downloadAndInstall')).toHaveLength(2);
    expect(await calls(page, 'process.restart')).toHaveLength(1);
    await context.close();
  });

  it('"关闭" after a failure hides the banner for this run', async () => {
    const { page, context } = await open({
      scenario: 'update',
      ops: { 'update.downloadAndInstall': { error: '下载更新失败：服务器回答 HTTP 404', kind: 'update_download', delayMs: 200 } },
    });
    await page.getByText('立即更新').click({ timeout: 10000 });
    await page.locator('.update-failed').waitFor();
    expect(await text(page, '.update-reason')).toBe('下载新版失败，请检查网络后重试。');
    await page.getByRole('button', { name: '关闭', exact: true }).click();
    expect(await page.locator('.update-banner').count()).toBe(0);
    await context.close();
  });

  it('a failed check leaves the page as it was, with only the console line', async () => {
    const { page, context, consoleLines } = await open({
      scenario: 'connected',
      ops: { 'update.check': { error: 'Could not resolve host: tallyfox.quillon.example', kind: 'update_unavailable' } },
    });
    await page.getByText('已连接').waitFor();
    await expect.poll(() => consoleLines.some((l) => l.startsWith('update check failed:')), { timeout: 8000 }).toBe(true);
    expect(await page.locator('.update-banner').count()).toBe(0);
    expect(await heights(page)).toEqual([]);
    await context.close();
  });
});
