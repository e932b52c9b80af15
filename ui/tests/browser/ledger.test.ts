// The ledger page in real Chromium with the stand-in native side: the tally of
// the sample games, a friend's games opening their results, the CSV download
// and the empty states.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { LONG_NAME, XSS_NAME } from '../../demo/fixtures';
import type { FakeSetup } from '../../demo/fake-native';
import { periodRange } from '../../src/ledger';
import { browserSession, calls, shots, text } from './session';

const { open: openWith } = browserSession();
const open = (setup: FakeSetup) => openWith(setup, { height: 580 });
const shot = (page: Page, name: string) => page.screenshot({ path: path.join(shots, `${name}.png`) });

async function openAll(page: Page) {
  await page.getByText('已连接').waitFor();
  await page.locator('.row .btn-s', { hasText: '账本' }).click();
  await page.locator('.ledger-page:not([data-state=loading])').waitFor();
  await page.locator('.ledger-periods .mode-btn', { hasText: '全部' }).click();
  await page.locator('.ledger-page[data-state=ready]').waitFor();
}

describe('ledger page', () => {
  it("tallies the stored games under the rule, lists a friend's games, opens one and comes back", async () => {
    const { page, context } = await open({ scenario: 'connected' });
    const weekStart = Date.now();
    await openAll(page);
    expect(await calls(page, 'get_history_games')).toEqual([
      periodRange('week', weekStart),
      { from: -Number.MAX_SAFE_INTEGER, to: Number.MAX_SAFE_INTEGER },
    ]);
    expect(await text(page, '.nav-title')).toBe('账本');
    const rows = await page.locator('.l-item').evaluateAll((els) =>
      els.map((e) => [
        e.querySelector('.p-name')!.textContent,
        ...[...e.querySelectorAll('.l-num')].map((n) => n.textContent),
        e.querySelector('.me-tag') !== null,
      ]),
    );
    // Classic rule: Lumen pays alone in the five-friend game and with Kestrel
    // in the four-friend one; the game where only the user is flagged counts nowhere.
    expect(rows[0]).toEqual(['Lumen', '2', '2', false]);
    expect(Object.fromEntries(rows.map((r) => [r[0], r.slice(1)]))).toEqual({
      Lumen: ['2', '2', false],
      北境守望者: ['3', '1', false],
      Kestrel: ['2', '1', false],
      [LONG_NAME]: ['1', '1', false],
      暮色疾风: ['3', '0', true],
      一只会飞的咸鱼: ['1', '0', false],
      [XSS_NAME]: ['1', '0', true],
    });
    expect(await page.evaluate(() => (window as unknown as { __xss?: number }).__xss)).toBeUndefined();
    await shot(page, 'ledger-all');

    await page.locator('.l-item', { hasText: '北境守望者' }).click();
    expect(await text(page, '.nav-title')).toBe('账本 · 北境守望者');
    expect(await page.locator('.ledger-games .h-item').evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.gameId))).toEqual([
      '7305',
      '7304',
      '7302',
    ]);
    expect(await page.locator('.l-verdict').allInnerTexts()).toEqual(['没发', '没发', '发红包']);
    // Each date keeps to its own column, clear of the mode beside it.
    const overlaps = await page.locator('.ledger-games .h-item').evaluateAll((rows) =>
      rows.map((row) => {
        const date = row.querySelector('.l-date') as HTMLElement;
        const mode = row.querySelector('.h-mode') as HTMLElement;
        const range = document.createRange();
        range.selectNodeContents(date);
        return range.getBoundingClientRect().right > mode.getBoundingClientRect().left;
      }),
    );
    expect(overlaps).toEqual([false, false, false]);
    await shot(page, 'ledger-friend');

    await page.locator('.ledger-games .h-item').nth(2).click();
    await page.locator('.share-area').waitFor();
    expect(await calls(page, 'get_game_result')).toEqual([{ gameId: 7302 }]);
    await page.locator('.btn-back').click();
    await page.locator('.ledger-games').waitFor();
    expect(await text(page, '.nav-title')).toBe('账本 · 北境守望者');
    await page.locator('.btn-back').click();
    await page.locator('.l-item').first().waitFor();
    await page.locator('.btn-back').click();
    await page.locator('.status-page').waitFor();
    const heights = (await calls(page, 'resize_window')).map((a) => a.height);
    expect(heights[0]).toBe(580);
    expect(heights.slice(2)).toEqual([580, 420]);
    await context.close();
  });

  it('exports the period as a UTF-8 CSV with a byte-order mark and says where it went', async () => {
    const { page, context } = await open({ scenario: 'connected' });
    await openAll(page);
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByText('导出表格').click()]);
    const name = download.suggestedFilename();
    expect(name).toMatch(/^红包账本-全部-\d+\.csv$/);
    const bytes = readFileSync((await download.path())!);
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const lines = bytes.subarray(3).toString('utf8').split('\r\n');
    expect(lines[0]!.startsWith('日期时间,模式,时长,Lumen,')).toBe(true);
    expect(lines[0]!.endsWith(',发红包')).toBe(true);
    expect(lines).toHaveLength(4 + 2);
    expect(lines[1]!.split(',').at(-1)).toBe('Lumen');
    expect(await text(page, '.ledger-status')).toBe(`表格已保存到下载目录：${name}`);
    await shot(page, 'ledger-exported');
    await context.close();
  });

  it('says when nothing is stored yet, and when the period has no game with friends', async () => {
    const { page, context } = await open({
      scenario: 'connected',
      ops: { get_history_games: [{ value: { stored: 0, games: [] } }, { value: { stored: 5, games: [] } }] },
    });
    await page.getByText('已连接').waitFor();
    await page.locator('.row .btn-s', { hasText: '账本' }).click();
    await page.locator('.ledger-page[data-state=empty]').waitFor();
    expect(await text(page, '.empty-state')).toBe('还没有保存的对局\n对局结束自动结算后，谁发了红包会记在这里。');
    await page.locator('.ledger-periods .mode-btn', { hasText: '本月' }).click();
    await expect.poll(() => text(page, '.empty-state')).toBe('本月没有和好友一起的对局\n换个时间段看看。');
    expect(await page.locator('.l-item').count()).toBe(0);
    await shot(page, 'ledger-empty-period');
    await context.close();
  });
});
