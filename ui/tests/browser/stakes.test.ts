// Money in the ledger, in real Chromium with the stand-in native side: the
// amount set in the settings goes with every settling from then on, games
// settled before keep theirs, and the ledger shows totals, 净额, the CSV's
// columns and the picture's total.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { NET_CONVENTION } from '../../src/components/LedgerPage';
import { browserSession, calls, shots, text, texts } from './session';

const { open: openWith } = browserSession();
const shot = (page: Page, name: string) => page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });

async function setStake(page: Page, typed: string) {
  await page.locator('.stake-input').fill(typed);
  await page.locator('.stake-save').click();
}

async function openAllGames(page: Page) {
  await page.locator('.row .btn-s', { hasText: '账本' }).click();
  await page.locator('.ledger-page:not([data-state=loading])').waitFor();
  await page.locator('.ledger-periods .mode-btn', { hasText: '全部' }).click();
  await page.locator('.ledger-page[data-state=ready]').waitFor();
}

/** name -> [times paid, amount] of the 发红包 view. */
const paidRows = (page: Page) =>
  page.locator('.l-item').evaluateAll((els) =>
    Object.fromEntries(
      els.map((e) => [
        e.querySelector('.p-name')!.textContent,
        [e.querySelectorAll('.l-num')[1]?.textContent, e.querySelector('.l-money')?.textContent ?? null],
      ]),
    ),
  );

describe('stakes', () => {
  it('settles with the amount of the moment; past games keep theirs; totals, 净额 and the CSV', async () => {
    const { page, context } = await openWith({ scenario: 'connected' }, { height: 580 });
    await page.getByText('已连接').waitFor();
    await page.getByText('设置').click();
    // Count only until set.
    expect(await page.locator('.stake-input').inputValue()).toBe('0.00');
    expect(await text(page, '.stake-note')).toBe('0 元：只记谁发了几次，不记金额。');
    for (const bad of ['abc', '-5', '5.555', '20000']) {
      await setStake(page, bad);
      expect(await text(page, '.stake-err')).toBe('请输入 0 到 10000 之间的金额，最多两位小数');
    }
    expect(await page.evaluate(() => localStorage.getItem('stakeFen'))).toBeNull();
    await setStake(page, '６.6');
    expect(await page.locator('.stake-input').inputValue()).toBe('6.60');
    expect(await text(page, '.stake-note')).toBe('已保存：之后结算的对局每位发红包者 ¥6.60，之前结算的对局不变。');
    expect(await page.evaluate(() => localStorage.getItem('stakeFen'))).toBe('660');
    await shot(page, 'stake-setting');
    await page.locator('.btn-back').click();

    // The sample games were settled before with no money: no amount column yet.
    await openAllGames(page);
    expect(await page.locator('.l-money').count()).toBe(0);
    expect(await page.locator('.ledger-figures').count()).toBe(0);

    // The unsettled game is settled now, at ¥6.60.
    await page.locator('.settle-all').click();
    await page.locator('.unsettled-box').waitFor({ state: 'detached' });
    expect((await calls(page, 'settle_games'))[0]).toMatchObject({ games: [{ gameId: 7302, stake: 660 }] });
    await page.locator('.l-money').first().waitFor();
    const rows = await paidRows(page);
    // Classic rule, 7302: 北境守望者 pays ¥6.60; the earlier games keep ¥0.
    expect(rows['北境守望者']).toEqual(['1', '¥6.60']);
    expect(rows['Lumen']).toEqual(['2', '¥0.00']);
    expect(await text(page, '.ledger-total')).toBe('红包合计 ¥6.60');
    // The year gives way to the amount; the title says the years.
    for (const last of await texts(page, '.l-item .l-last')) expect(last).toMatch(/^\d\d-\d\d \d\d:\d\d$/);
    expect(await text(page, '.share-watermark')).toMatch(/^4 局\n·/);
    await shot(page, 'stake-ledger-amounts');

    await page.locator('.ledger-figures .mode-btn', { hasText: '净额' }).click();
    const net = await page.locator('.l-item').evaluateAll((els) =>
      Object.fromEntries(els.map((e) => [e.querySelector('.p-name')!.textContent, [...e.querySelectorAll('.l-money')].map((n) => n.textContent)])),
    );
    // 7302 had two friends: the user receives the whole ¥6.60.
    expect(net['北境守望者']).toEqual(['¥0.00', '¥6.60', '-¥6.60']);
    expect(net['暮色疾风']).toEqual(['¥6.60', '¥0.00', '+¥6.60']);
    expect(net['Lumen']).toEqual(['¥0.00', '¥0.00', '¥0.00']);
    expect(await text(page, '.ledger-convention')).toBe(NET_CONVENTION);
    expect(await text(page, '.ledger-title-main')).toBe('红包账本 · 全部 · 净额');
    // The picture is the table on show, convention included.
    expect(await page.locator('.ledger-share .ledger-convention').count()).toBe(1);
    await shot(page, 'stake-ledger-net');

    const [download] = await Promise.all([page.waitForEvent('download'), page.getByText('导出表格').click()]);
    const lines = readFileSync((await download.path())!).subarray(3).toString('utf8').split('\r\n');
    expect(lines[0]!.split(',').slice(-3)).toEqual(['发红包', '每人金额（元）', '金额合计（元）']);
    const urf = lines.find((l) => l.includes('无限火力'))!;
    expect(urf.split(',').slice(-3)).toEqual(['北境守望者', '6.60', '6.60']);
    expect(lines.filter((l) => l.endsWith(',0.00,0.00'))).toHaveLength(3);

    // A friend's games say what each paid.
    await page.locator('.l-item', { hasText: '北境守望者' }).click();
    expect(await texts(page, '.l-verdict')).toEqual(['没发', '没发', '发红包 ¥6.60']);
    await context.close();
  });

  it('a resettle shows the amount of the moment beside the stored one', async () => {
    const { page, context } = await openWith({ scenario: 'connected' }, { height: 580 });
    await page.evaluate(() => localStorage.setItem('stakeFen', '1000'));
    await page.reload();
    await openAllGames(page);
    await page.locator('.l-item', { hasText: 'Lumen' }).click();
    await page.locator('.ledger-games .h-item').first().click();
    await page.getByText('按当前规则重新结算').click();
    expect(await texts(page, '.compare-stake')).toEqual(['不记金额', '每人 ¥10.00']);
    await page.locator('.compare-actions').scrollIntoViewIfNeeded();
    await shot(page, 'stake-resettle');
    await page.locator('.compare-save').click();
    await page.locator('.compare').waitFor({ state: 'detached' });
    expect((await calls(page, 'settle_game')).at(-1)).toMatchObject({ resettle: true, stake: 1000 });
    await context.close();
  });
});
