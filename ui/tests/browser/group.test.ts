// The group's ledger in real Chromium with the stand-in native side: the
// shared folder setting, the 全组 view with its conflict and notices, a
// friend's new line showing while the view is open, and the ledger file
// exported and imported through the system's dialogs.
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { groupLedgerFixture, OWN_DEVICE } from '../../demo/group-fixture';
import { browserSession, calls, shots, text, texts } from './session';

const { open: openWith } = browserSession();
const shot = (page: Page, name: string) => page.screenshot({ path: path.join(shots, `${name}.png`) });
const FOLDER = '/home/me/坚果云/开黑账本';

async function openGroup(page: Page) {
  await page.getByText('已连接').waitFor();
  await page.locator('.row .btn-s', { hasText: '账本' }).click();
  await page.locator('.ledger-page:not([data-state=loading])').waitFor();
  await page.locator('.ledger-periods .mode-btn', { hasText: '全部' }).click();
  await page.locator('.ledger-scope .mode-btn', { hasText: '全组' }).click();
  await page.locator('.ledger-page[data-scope=group][data-state=ready]').waitFor();
}

/** name -> [games, times paid, amount, marked as the user]. */
const rows = (page: Page) =>
  page.locator('.l-item').evaluateAll((els) =>
    Object.fromEntries(
      els.map((e) => [
        e.querySelector('.p-name')!.textContent,
        [...[...e.querySelectorAll('.l-num, .l-money')].map((n) => n.textContent), e.querySelector('.me-tag') !== null],
      ]),
    ),
  );

describe('the group ledger', () => {
  it('counts the agreed games, lists the conflict side by side and counts it nowhere', async () => {
    const { page, context } = await openWith(
      { scenario: 'connected', ops: { get_shared_folder: { value: { path: FOLDER, deviceId: OWN_DEVICE } } } },
      { height: 580 },
    );
    await openGroup(page);
    expect((await calls(page, 'get_group_ledger'))[0]).toEqual({ from: -Number.MAX_SAFE_INTEGER, to: Number.MAX_SAFE_INTEGER });
    expect(await text(page, '.nav-title')).toBe('全组账本');
    expect(await text(page, '.ledger-title-main')).toBe('全组红包账本 · 全部');
    // 9105: Lumen pays ¥5; 9104 (the user not in it): Lumen pays ¥5; 9103: the user pays ¥10.
    // The conflict (9102) and the unsettled game (9101) count nowhere.
    expect(await rows(page)).toEqual({
      Lumen: ['2', '2', '¥10.00', false],
      暮色疾风: ['2', '1', '¥10.00', true],
      白狐: ['3', '0', '¥0.00', false],
    });
    expect(await text(page, '.conflict-count')).toBe('结算不一致 1 局');
    expect(await texts(page, '.conflict-side .compare-title')).toEqual(['Lumen', '暮色疾风']);
    expect(await texts(page, '.conflict-side .compare-payers')).toEqual(['暮色疾风', 'Lumen']);
    expect(await texts(page, '.conflict-side .compare-rule')).toEqual(['红包局经典 · 组队 2v2', '纯伤害最低']);
    expect(await texts(page, '.conflict-side .compare-stake')).toEqual(['每人 ¥5.00', '每人 ¥5.00']);
    expect(await text(page, '.group-unsettled')).toBe('另有 1 局还没有人结算，未计入。');
    expect(await texts(page, '.group-notice')).toEqual([
      '好友的账本文件 tallyfox-d4d4.jsonl 来自更新版本的 Tallyfox，暂时无法读取。',
    ]);
    await page.locator('.conflict-box').scrollIntoViewIfNeeded();
    await shot(page, 'group-ledger-conflict');

    // 净额 of the agreed games only: 9105's ¥5 to 暮色疾风 and 白狐 (2.50 each),
    // 9104's ¥5 to 白狐, 9103's ¥10 to 白狐.
    await page.locator('.ledger-figures .mode-btn', { hasText: '净额' }).click();
    const net = await page.locator('.l-item').evaluateAll((els) =>
      Object.fromEntries(
        els.map((e) => [e.querySelector('.p-name')!.textContent, [e.querySelector('.l-net')!.textContent, !!e.querySelector('.me-tag')]]),
      ),
    );
    expect(net).toEqual({ 白狐: ['+¥17.50', false], 暮色疾风: ['-¥7.50', true], Lumen: ['-¥10.00', false] });
    await page.locator('.ledger-share').scrollIntoViewIfNeeded();
    await shot(page, 'group-ledger-net');

    // A friend's page lists the games without opening them: they may not be in this machine's history.
    await page.locator('.ledger-figures .mode-btn', { hasText: '发红包' }).click();
    await page.locator('.l-item', { hasText: 'Lumen' }).click();
    expect(await text(page, '.nav-title')).toBe('全组账本 · Lumen');
    expect(await page.locator('.ledger-games .h-item').evaluateAll((els) => els.map((e) => (e as HTMLButtonElement).disabled))).toEqual([
      true,
      true,
    ]);
    await context.close();
  });

  it("shows a friend's new line within 2 s, asking with the version it shows", async () => {
    const { page, context } = await openWith({ scenario: 'connected' }, { height: 580 });
    await openGroup(page);
    expect(Object.keys(await rows(page))).toHaveLength(3);
    const row = [9106, 'ARAM', 1200, Date.now(), [['Lumen', 1, 1, 1, 1, 1, 1, 1, 1], ['新朋友', 9, 9, 9, 9, 9, 9, 2, 1]],
      { rule: 'classic', mode: 'team', payers: ['Lumen'], groups: [['新朋友', 9], ['Lumen', 1]], settledAt: 1, stake: 500 }, 'agreed', 2];
    const next = groupLedgerFixture(Date.now(), [row as never]);
    await page.evaluate((value) => {
      window.__fake.set('get_group_ledger', { value, delayMs: 40 });
    }, next);
    const changedAt = Date.now();
    await page.locator('.l-item', { hasText: '新朋友' }).waitFor({ timeout: 2000 });
    expect(Date.now() - changedAt).toBeLessThan(2000);
    expect((await rows(page))['Lumen']!.slice(0, 3)).toEqual(['3', '3', '¥15.00']);
    // Between changes the core is asked with the version on show.
    expect((await calls(page, 'get_group_ledger')).some((a) => a.unless === 'v5')).toBe(true);
    await context.close();
  });

  it('exports and imports the ledger file through the dialogs; a cancelled dialog does nothing', async () => {
    const saved = `/tmp/导出/tallyfox-${OWN_DEVICE}-20261214.jsonl`;
    const { page, context } = await openWith(
      {
        scenario: 'connected',
        ops: {
          get_shared_folder: { value: { path: null, deviceId: OWN_DEVICE } },
          'dialog.saveFile': [{ value: null }, { value: { path: saved } }],
          'dialog.openFile': { value: { path: '/tmp/收到/lumen.jsonl' } },
          export_ledger_file: { value: { path: saved, lines: 42 } },
          import_ledger_file: [
            { value: { deviceId: 'b2', owner: 'Lumen', added: 17 } },
            { value: { deviceId: 'b2', owner: 'Lumen', added: 0 } },
            { error: '这个文件不是 Tallyfox 的账本文件', kind: 'bad_call' },
          ],
        },
      },
      { height: 580 },
    );
    await openGroup(page);
    await page.locator('.ledger-export-file').click();
    await expect.poll(async () => (await calls(page, 'dialog.saveFile')).length).toBe(1);
    expect(await calls(page, 'export_ledger_file')).toEqual([]);
    const [ask] = await calls(page, 'dialog.saveFile');
    expect(ask).toMatchObject({ title: '导出账本文件', filter: { label: '账本文件', pattern: '*.jsonl' } });
    expect(ask!.name).toMatch(new RegExp(`^tallyfox-${OWN_DEVICE}-\\d{8}\\.jsonl$`));

    await page.locator('.ledger-export-file').click();
    await expect.poll(() => text(page, '.ledger-file-status')).toBe(
      `账本文件已导出：tallyfox-${OWN_DEVICE}-20261214.jsonl（42 条），可发给好友导入。`,
    );
    expect(await calls(page, 'export_ledger_file')).toEqual([{ path: saved }]);

    const before = (await calls(page, 'get_group_ledger')).length;
    await page.locator('.ledger-import-file').click();
    await expect.poll(() => text(page, '.ledger-file-status')).toBe('已导入Lumen的账本：新增 17 条。');
    // What was imported is read at once.
    await expect.poll(async () => (await calls(page, 'get_group_ledger')).slice(before).some((a) => !('unless' in a))).toBe(true);
    await page.locator('.ledger-import-file').click();
    await expect.poll(() => text(page, '.ledger-file-status')).toBe('Lumen的账本已导入过，没有新内容。');
    await page.locator('.ledger-import-file').click();
    await expect.poll(() => text(page, '.ledger-file-status')).toBe('账本文件未能导入：这个文件不是 Tallyfox 的账本文件');
    expect(await page.locator('.ledger-file-status.err').count()).toBe(1);
    expect(await calls(page, 'import_ledger_file')).toEqual(Array(3).fill({ path: '/tmp/收到/lumen.jsonl' }));
    await context.close();
  });

  it('chooses the shared folder, shows it and turns it off', async () => {
    const { page, context } = await openWith(
      {
        scenario: 'connected',
        ops: {
          'dialog.chooseFolder': [{ value: null }, { value: { path: FOLDER } }],
          set_shared_folder: [
            { value: { path: FOLDER, deviceId: OWN_DEVICE } },
            { value: { path: null, deviceId: OWN_DEVICE } },
            { error: '共享账本文件夹不存在或不是文件夹', kind: 'bad_call' },
          ],
        },
      },
      { height: 540 },
    );
    await page.getByText('已连接').waitFor();
    await page.getByText('设置').click();
    expect(await text(page, '.folder-path')).toBe('未设置：账本只在这台电脑上');
    // Cancelled: nothing is asked of the core.
    await page.locator('.folder-choose').click();
    await expect.poll(async () => (await calls(page, 'dialog.chooseFolder')).length).toBe(1);
    expect(await calls(page, 'set_shared_folder')).toEqual([]);
    await page.locator('.folder-choose').click();
    await expect.poll(() => text(page, '.folder-path')).toBe(FOLDER);
    expect(await calls(page, 'dialog.chooseFolder')).toEqual([{ title: '选择共享账本文件夹' }, { title: '选择共享账本文件夹' }]);
    await page.locator('.folder-box').scrollIntoViewIfNeeded();
    await shot(page, 'group-folder-set');
    await page.locator('.folder-off').click();
    await expect.poll(() => text(page, '.folder-path')).toBe('未设置：账本只在这台电脑上');
    expect(await calls(page, 'set_shared_folder')).toEqual([{ path: FOLDER }, { path: null }]);
    // A refusal is said, and the setting shown stays.
    await page.locator('.folder-choose').click();
    await expect.poll(() => text(page, '.folder-err')).toBe('未能设置共享账本文件夹：共享账本文件夹不存在或不是文件夹');
    expect(await text(page, '.folder-path')).toBe('未设置：账本只在这台电脑上');
    await context.close();
  });
});
