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

/** The friends' rows: name, games together, times paid, whether it is the user. */
const ledgerRows = async (page: Page) =>
  Object.fromEntries(
    await page.locator('.l-item').evaluateAll((els) =>
      els.map((e) => [
        e.querySelector('.p-name')!.textContent,
        [...[...e.querySelectorAll('.l-num')].map((n) => n.textContent), e.querySelector('.me-tag') !== null],
      ]),
    ),
  );

async function openAll(page: Page) {
  await page.getByText('已连接').waitFor();
  await page.locator('.row .btn-s', { hasText: '账本' }).click();
  await page.locator('.ledger-page:not([data-state=loading])').waitFor();
  await page.locator('.ledger-periods .mode-btn', { hasText: '全部' }).click();
  await page.locator('.ledger-page[data-state=ready]').waitFor();
}

describe('ledger page', () => {
  it("tallies the games by their stored verdicts, lists a friend's games, opens one and comes back", async () => {
    const { page, context } = await open({ scenario: 'connected' });
    const weekStart = Date.now();
    await openAll(page);
    // The week, then every game once in the background; 全部 is cut from those.
    expect(await calls(page, 'get_history_games')).toEqual([
      periodRange('week', weekStart),
      { from: -Number.MAX_SAFE_INTEGER, to: Number.MAX_SAFE_INTEGER },
    ]);
    expect(await text(page, '.nav-title')).toBe('账本');
    // Five friends and four in 2v2, all under the classic rule.
    expect(await text(page, '.nav-meta')).toBe('红包局经典 · 组队 2v2');
    // Classic rule as stored: Lumen pays alone in the five-friend game and with
    // Kestrel in the four-friend one; the game where only the user is flagged
    // counts nowhere, and the unsettled one (7302) is listed apart.
    expect(await ledgerRows(page)).toEqual({
      Lumen: ['2', '2', false],
      北境守望者: ['2', '0', false],
      Kestrel: ['2', '1', false],
      [LONG_NAME]: ['1', '1', false],
      暮色疾风: ['2', '0', true],
      一只会飞的咸鱼: ['1', '0', false],
      [XSS_NAME]: ['1', '0', true],
    });
    expect(await text(page, '.unsettled-line')).toBe('未结算 1 局：保存时没有结算结果，未计入上表。');
    expect(await text(page, '.settle-all')).toBe('按当前规则结算（红包局经典 · 组队 2v2）');
    await page.locator('.unsettled-box').scrollIntoViewIfNeeded();
    await shot(page, 'ledger-unsettled');
    expect(await page.evaluate(() => (window as unknown as { __xss?: number }).__xss)).toBeUndefined();
    // The picture's own title and dates; the last games as dates, never "今天".
    expect(await text(page, '.ledger-share .ledger-title')).toMatch(/^红包账本 · 全部\n\d{4}-\d\d-\d\d 至 \d{4}-\d\d-\d\d$/);
    for (const last of await page.locator('.l-last').allInnerTexts()) expect(last).toMatch(/^(最近|\d{4}-\d\d-\d\d \d\d:\d\d)$/);
    expect(await text(page, '.share-watermark')).toBe('3 局\n·\n红包局经典 · 组队 2v2\n·\ntallyfox.quillon.example');
    await shot(page, 'ledger-all');

    await page.locator('.l-item', { hasText: '北境守望者' }).click();
    expect(await text(page, '.nav-title')).toBe('账本 · 北境守望者');
    expect(await page.locator('.ledger-games .h-item').evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.gameId))).toEqual([
      '7305',
      '7304',
    ]);
    expect(await page.locator('.l-verdict').allInnerTexts()).toEqual(['没发', '没发']);
    expect(await page.locator('.l-rule').allInnerTexts()).toEqual(['红包局经典', '红包局经典 · 组队 2v2']);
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
    expect(overlaps).toEqual([false, false]);
    await shot(page, 'ledger-friend');

    await page.locator('.ledger-games .h-item').nth(1).click();
    await page.locator('.share-area').waitFor();
    expect(await calls(page, 'get_game_result')).toEqual([{ gameId: 7304 }]);
    expect(await text(page, '.loser-name')).toBe('Lumen、Kestrel');
    await page.locator('.btn-back').click();
    await page.locator('.ledger-games').waitFor();
    expect(await text(page, '.nav-title')).toBe('账本 · 北境守望者');
    // Esc on a friend's games leads to the overview, as "返回" does.
    await page.keyboard.press('Escape');
    await page.locator('.l-item').first().waitFor();
    expect(await text(page, '.nav-title')).toBe('账本');
    await page.keyboard.press('Escape');
    await page.locator('.status-page').waitFor();
    const heights = (await calls(page, 'window.resize')).map((a) => a.height);
    expect(heights[0]).toBe(580);
    expect(heights.slice(2)).toEqual([580, 420]);
    await context.close();
  });

  it('settles the unsettled games with one action under the current choice, and counts them', async () => {
    const { page, context } = await open({ scenario: 'connected' });
    await page.evaluate(() => localStorage.setItem('ruleId', 'lowest-damage'));
    await page.reload();
    await openAll(page);
    expect(await text(page, '.settle-all')).toBe('按当前规则结算（纯伤害最低）');
    await page.locator('.settle-all').click();
    await page.locator('.unsettled-box').waitFor({ state: 'detached' });
    // 7302: 北境守望者 dealt less damage than the user.
    // All unsettled games in one call to the core.
    expect(await calls(page, 'settle_games')).toEqual([
      {
        games: [
          { gameId: 7302, rule: 'lowest-damage', mode: 'team', payers: ['北境守望者'], groups: [['暮色疾风', 28400], ['北境守望者', 14100]], stake: 0 },
        ],
      },
    ]);
    expect(await calls(page, 'settle_game')).toEqual([]);
    // The period is read again once all are settled.
    await expect.poll(async () => (await ledgerRows(page))['北境守望者']).toEqual(['3', '1', false]);
    const rows = await ledgerRows(page);
    expect(rows['暮色疾风']).toEqual(['3', '0', true]);
    expect(await text(page, '.nav-meta')).toBe('各局按结算时的规则');
    await shot(page, 'ledger-settled-all');

    // The rule changes later: no count moves.
    await page.locator('.btn-back').click();
    await page.getByText('设置').click();
    await page.getByText('OP 综合评分').click();
    await page.locator('.btn-back').click();
    await openAll(page);
    expect(await ledgerRows(page)).toEqual(rows);
    await context.close();
  });

  it('exports the period as a UTF-8 CSV named with its dates, with each game\'s rule', async () => {
    const { page, context } = await open({ scenario: 'connected' });
    await openAll(page);
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByText('导出表格').click()]);
    const name = download.suggestedFilename();
    expect(name).toMatch(/^红包账本-全部-\d{4}-\d\d-\d\d至\d{4}-\d\d-\d\d\.csv$/);
    const bytes = readFileSync((await download.path())!);
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const lines = bytes.subarray(3).toString('utf8').split('\r\n');
    expect(lines[0]!.startsWith('日期时间,模式,时长,规则,Lumen,')).toBe(true);
    expect(lines[0]!.endsWith(',发红包,每人金额（元）,金额合计（元）')).toBe(true);
    expect(lines).toHaveLength(3 + 2);
    expect(lines[1]!.split(',').slice(3, 4)).toEqual(['红包局经典']);
    expect(lines[1]!.split(',').slice(-3)).toEqual(['Lumen', '0.00', '0.00']);
    expect(lines[2]!.split(',').slice(3, 4)).toEqual(['红包局经典 · 组队 2v2']);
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
