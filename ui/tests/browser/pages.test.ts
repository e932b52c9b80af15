// The page in real Chromium with the stand-in native side: texts, states,
// safety of outside texts, window height requests and the reference picture.
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { aloneGame, LONG_NAME, XSS_NAME } from '../../demo/fixtures';
import { uiRoot } from '../../scripts/browser-support.mjs';
import { browserSession, calls, heights, shots, text, texts } from './session';

const { open } = browserSession();

// The height a result page asks for: down to the bottom of its last piece,
// plus the window's 16 px padding below it, within 380 to 820.
const fit = (page: Page) =>
  page.evaluate(() => {
    const page = document.querySelector('.result-page')!;
    const kids = Array.from(page.children).filter(
      (k) => getComputedStyle(k).position !== 'absolute',
    );
    const bottom = Math.max(...kids.map((k) => k.getBoundingClientRect().bottom));
    return Math.min(820, Math.max(380, Math.ceil(bottom + page.scrollTop + 16)));
  });
const DISCOVERY_FAILED =
  '所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\nlockfile: No such file or directory';
/** How many lines an element's text takes on screen. */
const lineCount = (page: Page, sel: string) =>
  page.locator(sel).first().evaluate((e) => {
    const range = document.createRange();
    range.selectNodeContents(e);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  });
/** The characters just before each line break of an element's text, as laid out. */
const charsBeforeBreaks = (page: Page, sel: string) =>
  page.locator(sel).first().evaluate((e) => {
    const chars: Array<{ node: Text; i: number }> = [];
    const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (let i = 0; i < (n as Text).data.length; i++) chars.push({ node: n as Text, i });
    }
    const top = ({ node, i }: { node: Text; i: number }) => {
      const r = document.createRange();
      r.setStart(node, i);
      r.setEnd(node, i + 1);
      return Math.round(r.getBoundingClientRect().top);
    };
    const out: string[] = [];
    for (let k = 1; k < chars.length; k++) {
      if (top(chars[k]!) > top(chars[k - 1]!)) out.push(chars[k - 1]!.node.data[chars[k - 1]!.i]!);
    }
    return out;
  });
const shot = (page: Page, name: string) => page.screenshot({ path: path.join(shots, `${name}.png`) });

describe('status page', () => {
  it('disconnected: texts, the reconnect button while connecting, and the closed details block', async () => {
    const { page, context, foreign } = await open({
      scenario: 'disconnected',
      ops: { check_connection: [{ error: DISCOVERY_FAILED, kind: 'client_not_found', hold: true }, { hold: true }] },
    });
    await page.locator('.status-page').waitFor();
    expect(await text(page, '.title')).toBe('Tallyfox');
    expect(await text(page, '.sub')).toBe('等待连接英雄联盟');
    expect(await texts(page, '.connection-guide')).toEqual([
      '打开并登录客户端后会自动连接。\n请在选英雄前启动助手，以记录准确分队。',
      '仍未连接？尝试以管理员身份重新打开助手。',
    ]);
    expect(await page.locator('.brand-logo').count()).toBe(1);
    expect(await page.locator('.dots span').count()).toBe(3);
    const reconnect = page.locator('.row .btn-s').first();
    expect(await reconnect.innerText()).toBe('连接中…');
    expect(await reconnect.isDisabled()).toBe(true);
    expect(await page.locator('.connection-details').count()).toBe(0);

    await page.evaluate(() => window.__fake.release('check_connection'));
    await page.locator('.connection-details').waitFor();
    expect(await reconnect.innerText()).toBe('重新连接');
    expect(await reconnect.isDisabled()).toBe(false);
    expect(await page.locator('.connection-details').evaluate((d) => (d as HTMLDetailsElement).open)).toBe(false);
    expect(await text(page, '.connection-details summary')).toBe('连接详情 · 每 5 秒自动重试');
    await shot(page, 'status-disconnected');
    await page.locator('.connection-details summary').click();
    expect(await text(page, '.connection-details-body .err-lead')).toBe(
      '没有找到正在运行的英雄联盟客户端，请打开并登录客户端；如果客户端已经打开，请以管理员身份重新打开助手。',
    );
    for (const c of await charsBeforeBreaks(page, '.connection-details-body .err-lead')) expect('，；：。').toContain(c);
    // The four lines of the core's text as they are, one step away and not broken inside.
    expect(await text(page, '.connection-details-body .err-code')).toBe(DISCOVERY_FAILED);
    expect(await page.locator('.connection-details-body .err-code').evaluate((e) => e.getClientRects().length)).toBe(1);
    expect(await lineCount(page, '.connection-details-body .err-code')).toBe(4);
    await shot(page, 'status-disconnected-details');

    // Between cycles the button runs a cycle at once; the held reply keeps it "connecting".
    await reconnect.click();
    await expect.poll(() => reconnect.innerText()).toBe('连接中…');
    expect(await calls(page, 'check_connection')).toHaveLength(2);
    expect(foreign).toEqual([]);
    await context.close();
  });

  it('connected: name, phase, rule tag, guide; the last-game button while loading', async () => {
    const { page, context } = await open({
      scenario: 'connected',
      ops: { get_gameflow_phase: { value: 'WaitingForStats' }, get_damage_ranking: { hold: true } },
    });
    await page.getByText('已连接').waitFor();
    expect(await text(page, '.name')).toBe('暮色疾风#CN1');
    expect(await text(page, '.sub')).toBe('结算中');
    expect(await text(page, '.rule-tag')).toBe('规则：红包局经典');
    expect(await text(page, '.connection-guide')).toBe('正在等待客户端生成结算数据…');
    expect(await page.locator('.status-ring').count()).toBe(1);
    const buttons = page.locator('.row .btn-s');
    expect(await buttons.allInnerTexts()).toEqual(['上一局', '历史对局', '账本', '设置']);

    await buttons.first().click();
    expect(await buttons.allInnerTexts()).toEqual(['加载中', '历史对局', '账本', '设置']);
    expect(await buttons.first().isDisabled()).toBe(true);
    expect(await buttons.nth(1).isDisabled()).toBe(false);
    expect(await buttons.nth(2).isDisabled()).toBe(false);
    expect(await buttons.nth(3).isDisabled()).toBe(false);
    await shot(page, 'status-connected-loading');
    await context.close();
  });

  it('stays connected through one failed poll with a calm note, and goes to waiting once the client is gone', async () => {
    const slow = 'error sending request for url (https://127.0.0.1:52111/lol-gameflow/v1/gameflow-phase)';
    const { page, context } = await open({
      scenario: 'connected',
      ops: {
        get_gameflow_phase: [{ value: 'InProgress' }, { error: slow, kind: 'no_answer' }, { value: 'InProgress' }, { error: DISCOVERY_FAILED, kind: 'client_not_found' }],
        check_connection: [{ value: '暮色疾风#CN1' }, { hold: true }],
      },
    });
    await page.getByText('游戏中').waitFor();
    await page.locator('.slow-note').waitFor({ timeout: 5000 });
    expect(await text(page, '.slow-note')).toBe('客户端响应较慢，正在重试…');
    expect(await text(page, '.title')).toBe('已连接');
    expect(await text(page, '.sub')).toBe('游戏中');
    await shot(page, 'status-slow-client');
    await expect.poll(() => page.locator('.slow-note').count(), { timeout: 5000 }).toBe(0);
    expect(await text(page, '.connection-guide')).toBe('对局结束自动结算，可以关闭窗口收进托盘。');
    await expect.poll(() => text(page, '.sub'), { timeout: 5000 }).toBe('等待连接英雄联盟');
    await context.close();
  });

  it('shows an unknown phase unchanged and the error line of a failed last game', async () => {
    const { page, context } = await open({
      scenario: 'connected',
      ops: { get_gameflow_phase: { value: 'TerminatedInError' }, get_damage_ranking: { error: 'API /x 返回 500', kind: 'client_error' } },
    }, { permissions: ['clipboard-read', 'clipboard-write'] });
    await page.getByText('已连接').waitFor();
    await expect.poll(() => text(page, '.sub')).toBe('TerminatedInError');
    expect(await text(page, '.connection-guide')).toBe('对局结束自动结算，可以关闭窗口收进托盘。');
    await page.getByText('上一局').click();
    await page.locator('.err').waitFor();
    expect(await text(page, '.err .err-lead')).toBe('读取对局失败：客户端内部出错，请稍后再试；如果一直这样，请重启客户端。');
    // Lines of the sentence end at its punctuation, never inside a word.
    for (const c of await charsBeforeBreaks(page, '.err .err-lead')) expect('，；：。').toContain(c);
    expect(await page.locator('.err .err-details').evaluate((d) => (d as HTMLDetailsElement).open)).toBe(false);
    await page.locator('.err .err-details summary').click();
    expect(await text(page, '.err .err-code')).toBe('API /x 返回 500');
    await page.locator('.err .btn-copy').click();
    await expect.poll(() => text(page, '.err .btn-copy')).toBe('已复制');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('API /x 返回 500');
    await context.close();
  });

  it('stands still with reduced motion and moves without it', async () => {
    for (const reduced of [true, false]) {
      const { page, context } = await open({ scenario: 'connected' }, { reducedMotion: reduced });
      await page.locator('.status-ring').waitFor();
      const names = await page.evaluate(() =>
        [document.querySelector('.status-ring')!, ...document.querySelectorAll('.dots span')].map((e) => getComputedStyle(e).animationName),
      );
      expect(names).toEqual(reduced ? ['none', 'none', 'none', 'none'] : ['breathe', 'pulse', 'pulse', 'pulse']);
      await context.close();
    }
  });

  it('moves at most ten times a second, all four decorations in step', async () => {
    const { page, context } = await open({ scenario: 'connected' }, { reducedMotion: false });
    await page.locator('.status-ring').waitFor();
    // Each animation held near both ends of every 100 ms step of its first
    // 2.8 s: what is drawn may change between steps, never inside one.
    const steps = await page.evaluate(() =>
      document.getAnimations().map((a) => {
        a.pause();
        const target = (a.effect as KeyframeEffect).target as Element;
        const drawn = (t: number) => {
          a.currentTime = t;
          const s = getComputedStyle(target);
          return `${s.opacity} ${s.transform}`;
        };
        const out: Array<{ start: string; end: string }> = [];
        for (let k = 0; k < 28; k++) out.push({ start: drawn(k * 100 + 2), end: drawn(k * 100 + 98) });
        return out;
      }),
    );
    expect(steps).toHaveLength(4);
    for (const animation of steps) {
      expect(animation.filter((s) => s.start !== s.end)).toEqual([]);
      expect(new Set(animation.map((s) => s.start)).size).toBeGreaterThan(8);
    }
    await context.close();
  });

  it('stands still once nobody has been at the window for 30 s, and moves again at a touch', async () => {
    const { page, context } = await open(
      { scenario: 'connected' },
      { reducedMotion: false, beforeLoad: (p) => p.clock.install() },
    );
    await page.locator('.status-ring').waitFor();
    const ringAnimation = () => page.evaluate(() => getComputedStyle(document.querySelector('.status-ring')!).animationName);
    expect(await ringAnimation()).toBe('breathe');
    await page.clock.runFor(29_000);
    expect(await ringAnimation()).toBe('breathe');
    await page.clock.runFor(1_000);
    expect(await ringAnimation()).toBe('none');
    expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);
    await page.mouse.move(200, 100);
    expect(await ringAnimation()).toBe('breathe');
    await context.close();
  });
});

describe('result page', () => {
  it('five friends: every text, the window height after render and nothing fetched from outside', async () => {
    const { page, context, foreign, requests } = await open({ scenario: 'result5' });
    await page.locator('.share-area').waitFor();
    expect(await text(page, '.nav-title')).toBe('红包局经典');
    expect(await text(page, '.nav-meta')).toBe('大乱斗 18:28');
    expect(await text(page, '.btn-back')).toBe('返回');
    expect(await text(page, '.loser-name')).toBe('Lumen');
    expect(await text(page, '.loser-slogan')).toBe('就是你了，发红包吧！');
    expect(await texts(page, '.team-name')).toEqual(['北境守望者、暮色疾风', 'Lumen（单人×2）', 'Kestrel、一只会飞的咸鱼']);
    expect(await texts(page, '.team-pts')).toEqual(['76,415 综合分', '34,600 综合分', '66,575 综合分']);
    expect(await page.locator('.team').evaluateAll((els) => els.map((e) => e.classList.contains('lose')))).toEqual([false, true, false]);
    expect(await texts(page, '.team >> nth=0 >> .p-head > span')).toEqual(['玩家', '伤害', '承伤', 'K / D / A']);
    expect(await texts(page, '.team >> nth=0 >> .p-row:not(.p-head)')).toEqual([
      '北境守望者\n18,230\n35,210\n3/6/25',
      '暮色疾风\n我\n31,245\n18,670\n9/4/21',
    ]);
    expect(await text(page, '.score-note')).toBe('综合分 = 伤害 + 承伤 ÷ 2；按分组汇总');
    expect(await text(page, '.share-watermark')).toBe('红包局经典\n·\ntallyfox.quillon.example');
    // The game's own date and time, in the picture: never "今天".
    expect(await text(page, '.share-area .game-when')).toBe('2024-09-28 21:30\n·\n大乱斗\n18:28');
    expect(await text(page, '.btn-share')).toBe('📸 复制截图到剪贴板');
    expect(await page.locator('.approx-tip').count()).toBe(0);
    expect(await page.locator('.mode-toggle').count()).toBe(0);
    // Settled at once under the rule of this moment, and shown as stored.
    expect(await calls(page, 'settle_game')).toEqual([
      {
        gameId: 7305,
        rule: 'classic',
        mode: 'team',
        payers: ['Lumen'],
        groups: [
          ['北境守望者、暮色疾风', 76415],
          ['Lumen（单人×2）', 34600],
          ['Kestrel、一只会飞的咸鱼', 66575],
        ],
        // No amount set: counted, no money.
        stake: 0,
      },
    ]);
    expect(await text(page, '.settle-line')).toBe('本局按「红包局经典」结算');
    expect(await text(page, '.settle-btn')).toBe('按当前规则重新结算');

    // One resize, after the result page rendered (none at load), to what was
    // drawn: less than the estimate before rendering, 36+62+96+(132+108+132)+120
    // and the date and settling lines, 24+76.
    const drawn = await fit(page);
    expect(await heights(page)).toEqual([drawn]);
    expect(drawn).toBeLessThan(786);
    expect(await calls(page, 'window.show')).toHaveLength(1);
    expect(await calls(page, 'window.unminimize')).toHaveLength(1);
    expect(foreign).toEqual([]);
    expect(requests.some((u) => u.endsWith('/snapshot.js'))).toBe(false);

    await page.getByText('返回').click();
    await page.locator('.status-page').waitFor();
    expect(await heights(page)).toEqual([drawn, 420]);
    await context.close();
  });

  it('a game the history could not store: the notice above, outside the picture, and room for it', async () => {
    const { page, context } = await open({ scenario: 'unsaved' });
    await page.locator('.share-area').waitFor();
    expect(await texts(page, '.history-notice')).toEqual(['本局结果未能保存到历史记录：磁盘空间已满']);
    expect(await page.locator('.share-area .history-notice').count()).toBe(0);
    // The ranking itself is the one of result5; the notice takes one line.
    expect(await text(page, '.loser-name')).toBe('Lumen');
    expect(await heights(page)).toEqual([await fit(page)]);
    const box = await page.locator('.history-notice').boundingBox();
    expect(box?.height).toBeLessThanOrEqual(40);
    await shot(page, 'result-unsaved');
    await context.close();
  });

  it('matches the reference picture', async () => {
    const { page, context } = await open({ scenario: 'result5' }, { height: 786 });
    await page.locator('.share-area').waitFor();
    await page.evaluate(() => document.fonts.ready);
    const png = await page.screenshot();
    const ref = path.join(uiRoot, 'tests/browser/reference/result-five-friends.png');
    const { compareWithReference } = await import('./reference');
    const diff = await compareWithReference(page, png, ref, path.join(shots, 'result-five-friends.png'));
    // Anti-aliasing and font hinting may move single pixels; a layout change moves thousands.
    expect(diff.differingShare).toBeLessThan(0.01);
    await context.close();
  });

  it('four friends: the switch shows the stored mode; the other mode is compared side by side and stored only when asked', async () => {
    const { page, context } = await open({ scenario: 'result4' }, { height: 820 });
    await page.locator('.settle-line').waitFor();
    expect(await texts(page, '.mode-btn')).toEqual(['组队 2v2', '个人战']);
    expect(await text(page, '.mode-btn.active')).toBe('组队 2v2');
    // Floors guessed and deciding the pairs: the notice shows.
    expect(await text(page, '.approx-tip')).toBe('未记录选英雄楼层，当前分队为推测结果。');
    expect(await page.locator('.team').count()).toBe(2);
    expect(await text(page, '.settle-line')).toBe('本局按「红包局经典 · 组队 2v2」结算');
    await shot(page, 'result-four-team');
    const team = await fit(page);

    // 个人战 is the choice for later games; this game asks first.
    await page.getByText('个人战').click();
    await page.locator('.compare').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('4pMode'))).toBe('solo');
    expect(await page.locator('.team').count()).toBe(2);
    expect(await page.locator('.compare-side').allInnerTexts()).toEqual([
      '原结果\n红包局经典 · 组队 2v2\nLumen、Kestrel',
      '新结果\n红包局经典 · 个人战\nLumen',
    ]);
    expect(await text(page, '.compare-ask')).toBe('用新结果替换本局的原结果？账本随之改变。');
    await page.locator('.compare').scrollIntoViewIfNeeded();
    await shot(page, 'result-four-compare');
    await page.getByText('取消').click();
    await page.locator('.compare').waitFor({ state: 'detached' });
    expect(await calls(page, 'settle_game')).toHaveLength(1);
    expect(await page.locator('.team').count()).toBe(2);

    await page.getByText('按当前规则重新结算').click();
    await page.getByText('保存新结果').click();
    await expect.poll(() => page.locator('.team').count()).toBe(4);
    expect((await calls(page, 'settle_game'))[1]).toMatchObject({ gameId: 7304, mode: 'solo', payers: ['Lumen'], resettle: true });
    expect(await text(page, '.settle-line')).toBe('本局按「红包局经典 · 个人战」结算');
    // Everyone alone: highest score first, and the floors decide nothing, so no notice.
    expect(await texts(page, '.team-name')).toEqual(['北境守望者', '暮色疾风', 'Kestrel', 'Lumen']);
    expect(await page.locator('.approx-tip').count()).toBe(0);
    // The stored mode travels into the picture's watermark.
    expect(await text(page, '.share-watermark')).toBe('红包局经典\n·\n个人战\n·\ntallyfox.quillon.example');
    expect(await text(page, '.mode-btn.active')).toBe('个人战');
    expect((await heights(page)).slice(0, 1)).toEqual([team]);
    expect((await heights(page)).at(-1)).toBe(await fit(page));
    await context.close();
  });

  it("a game with only the user flagged: the note, every player's figures and no share button", async () => {
    const { page, context } = await open({ scenario: 'not-red' });
    await page.locator('.result-page').waitFor();
    const lines = (await text(page, '.result-page')).split('\n').filter((l) => l !== '');
    expect(lines.slice(0, 12)).toEqual([
      '返回',
      '红包局经典',
      '斗魂竞技场 14:05',
      '2024-09-28 21:30',
      '·',
      '斗魂竞技场',
      '14:05',
      '本局好友不足 2 人，不算红包局',
      '玩家',
      '伤害',
      '承伤',
      'K / D / A',
    ]);
    expect(await texts(page, '.team-plain .p-name')).toEqual(aloneGame.players.map((p) => p.summonerName));
    expect(await page.locator('.btn-share, .share-area, .team-pts').count()).toBe(0);
    expect(await heights(page)).toEqual([await fit(page)]);
    await shot(page, 'result-not-red');
    await context.close();
  });

  it('shows hostile names as text and cuts a long name with an ellipsis, keeping the tooltip', async () => {
    const { page, context } = await open({ scenario: 'hostile' });
    await page.locator('.share-area').waitFor();
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => (window as unknown as { __xss?: number }).__xss)).toBeUndefined();
    expect(await page.locator('.app img, .app b').count()).toBe(0);
    expect(await text(page, '.nav-meta')).toBe('<b>MODE</b> 20:34');
    expect(await texts(page, '.team-name')).toContain(XSS_NAME);

    const long = page.locator(`.p-name[title="${LONG_NAME}"]`);
    const box = await long.evaluate((e) => ({
      cut: e.scrollWidth > e.clientWidth,
      overflow: getComputedStyle(e).textOverflow,
      whiteSpace: getComputedStyle(e).whiteSpace,
      text: e.textContent,
    }));
    expect(box).toEqual({ cut: true, overflow: 'ellipsis', whiteSpace: 'nowrap', text: LONG_NAME });
    // The "我" tag stays visible next to the user's (hostile) name.
    expect(await page.locator('.me-tag').isVisible()).toBe(true);
    await shot(page, 'result-hostile');
    await context.close();
  });
});

describe('history page', () => {
  it('lists the games, opens one, and comes back without asking again', async () => {
    const { page, context } = await open({ scenario: 'connected' });
    await page.getByText('历史对局').click();
    await page.locator('.h-item').first().waitFor();
    expect(await text(page, '.nav-title')).toBe('历史对局');
    expect(await text(page, '.list-note')).toBe('最近 20 局 · 点击查看结算');
    expect(await texts(page, '.h-mode')).toEqual(['大乱斗', '匹配/排位', '无限火力', '斗魂竞技场', 'NEXUSBLITZ']);
    expect(await texts(page, '.h-dur')).toEqual(['18:28', '30:42', '15:59', '14:05', '10:01']);
    const times = await texts(page, '.h-time');
    expect(times[2]).toBe('3天前');
    expect(times[3]).toMatch(/^\d{1,2}\/\d{1,2}$/);
    // Who paid in each settled game; 7302 is not settled, 7303 no red-envelope game.
    await expect.poll(() => texts(page, '.h-payer')).toEqual(['Lumen', 'Lumen、Kestrel', '', '', LONG_NAME]);
    await shot(page, 'history');

    // A list taller than the window, scrolled down to its last game.
    await page.setViewportSize({ width: 420, height: 300 });
    const list = page.locator('.h-list');
    await list.evaluate((e) => (e.scrollTop = e.scrollHeight));
    const scrolled = await list.evaluate((e) => e.scrollTop);
    expect(scrolled).toBeGreaterThan(0);

    await page.locator('.h-item').nth(4).click();
    await page.locator('.share-area').waitFor();
    expect(await calls(page, 'get_game_result')).toEqual([{ gameId: 7306 }]);
    const result = await fit(page);
    await page.keyboard.press('Escape');
    await page.locator('.h-item').first().waitFor();
    expect(await calls(page, 'get_match_list')).toHaveLength(1);
    expect(await heights(page)).toEqual([580, result, 580]);
    // Back (Esc) where the user was, and on the game they had opened.
    expect(await list.evaluate((e) => e.scrollTop)).toBe(scrolled);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-focus'))).toBe('game-7306');
    await context.close();
  });

  it('marks the list busy while a game loads and replaces it with the alert when the game fails', async () => {
    const { page, context } = await open({
      scenario: 'connected',
      ops: { get_game_result: [{ hold: true, error: 'API /lol-match-history/v1/games/7305 返回 500', kind: 'client_error' }, { byGameId: true }] },
    });
    await page.getByText('历史对局').click();
    await page.locator('.h-item').first().click();
    await expect.poll(() => text(page, '.list-note')).toBe('正在读取对局详情…');
    expect(await page.locator('.h-list').getAttribute('aria-busy')).toBe('true');
    // Marked, not disabled: the pressed item keeps the keyboard's focus.
    expect(await page.locator('.h-item').evaluateAll((els) => els.every((e) => e.getAttribute('aria-disabled') === 'true'))).toBe(true);

    await page.evaluate(() => window.__fake.release('get_game_result'));
    const alert = page.locator('[role=alert]');
    await alert.waitFor();
    expect(await alert.innerText()).toBe('读取对局失败：客户端内部出错，请稍后再试；如果一直这样，请重启客户端。\n\n详细信息\n重新加载');
    await alert.locator('summary').click();
    expect(await text(page, '[role=alert] .err-code')).toBe('API /lol-match-history/v1/games/7305 返回 500');
    expect(await page.locator('.h-item').count()).toBe(0);
    await shot(page, 'history-error');

    await page.getByText('重新加载').click();
    await page.locator('.h-item').first().waitFor();
    expect(await calls(page, 'get_match_list')).toHaveLength(2);
    await context.close();
  });

  it('shows the empty state and the failed-list alert', async () => {
    const { page, context } = await open({
      scenario: 'connected',
      ops: { get_match_list: [{ value: [], hold: true }, { error: '无对局记录', kind: 'no_games' }] },
    });
    await page.getByText('历史对局').click();
    // Held until read: a busy machine may take longer to draw than any fixed delay.
    expect(await text(page, '.page-note')).toBe('加载中...');
    await page.evaluate(() => window.__fake.release('get_match_list'));
    await page.locator('.empty-state').waitFor();
    expect(await text(page, '.empty-state')).toBe('还没有可显示的对局\n完成一局游戏后，再来查看最近 20 局。\n刷新记录');
    await page.getByText('刷新记录').click();
    await page.locator('[role=alert]').waitFor();
    expect(await text(page, '[role=alert]')).toBe('历史记录暂时不可用：客户端的对局记录里还没有对局，完成一局游戏后再试。\n\n详细信息\n重新加载');
    await context.close();
  });
});

describe('a stored game without a verdict', () => {
  it('is shown under the current rule, marked unsettled, and settled on request; a failure says why', async () => {
    const { page, context } = await open({
      scenario: 'connected',
      ops: { settle_game: [{ error: '历史记录中没有这局对局，无法结算', kind: 'not_in_history' }, { settle: true }] },
    });
    await page.getByText('历史对局').click();
    await page.locator('.h-item').nth(2).click();
    await page.locator('.settle-block.unsettled').waitFor();
    expect(await text(page, '.settle-line')).toBe('本局未结算，以上按当前规则计算，不计入账本。');
    expect(await text(page, '.loser-name')).toBe('北境守望者');
    await page.getByText('按当前规则结算').click();
    await page.locator('.settle-err').waitFor();
    expect(await text(page, '.settle-err .err-lead')).toBe('结算未能保存：这局游戏没有保存在历史记录里，结算结果暂时无法保存。');
    // The window grows for the reason below the button: a press never seems to do nothing.
    const withReason = await fit(page);
    await expect.poll(async () => (await heights(page)).at(-1)).toBe(withReason);
    await shot(page, 'result-unsettled-failed');
    await page.getByText('按当前规则结算').click();
    await expect.poll(() => text(page, '.settle-line')).toBe('本局按「红包局经典」结算');
    expect(await page.locator('.settle-err').count()).toBe(0);
    expect(await calls(page, 'settle_game')).toHaveLength(2);
    await context.close();
  });
});

describe('settings page', () => {
  it('lists the rules, saves the choice at once and shows the version', async () => {
    const { page, context } = await open({ scenario: 'connected' });
    await page.getByText('设置').click();
    await page.locator('.rule-item').first().waitFor();
    expect(await text(page, '.nav-title')).toBe('设置');
    expect(await texts(page, '.section-label')).toEqual(['算分规则', '每局红包金额', '共享账本文件夹', '关于']);
    expect(await texts(page, '.rule-name')).toEqual(['红包局经典', '纯伤害最低', 'OP 综合评分']);
    expect(await texts(page, '.rule-desc')).toEqual([
      '输出+承伤/2，按选英雄楼层分组。2-3人每人单独；4人前2后2；5人1+2楼/3楼(×2补偿)/4+5楼',
      '谁对英雄输出最低谁发红包，无分组',
      '模拟 OPGG 评分逻辑：综合伤害、承伤、经济、KDA。分数越低表现越差',
    ]);
    expect(await texts(page, '.about-line')).toEqual([
      'Tallyfox v0.1.2',
      '选英雄前启动，结算时自动显示结果',
      '关闭窗口后继续运行；托盘右键可退出。',
      '下载新版：tallyfox.quillon.example',
    ]);
    // The project's address is the one link: it opens outside the window (the shell
    // hands it to the system's browser).
    expect(await page.locator('.about-box a').evaluateAll((as) =>
      as.map((a) => [a.getAttribute('href'), a.getAttribute('target'), a.textContent]),
    )).toEqual([['https://tallyfox.quillon.example', '_blank', 'tallyfox.quillon.example']]);
    expect(await text(page, '.rule-item.selected .rule-name')).toBe('红包局经典');
    await shot(page, 'settings');

    await page.getByText('OP 综合评分').click();
    expect(await text(page, '.rule-item.selected .rule-name')).toBe('OP 综合评分');
    expect(await page.evaluate(() => localStorage.getItem('ruleId'))).toBe('op-score');
    await page.getByText('返回').click();
    await page.locator('.rule-tag').waitFor();
    expect(await text(page, '.rule-tag')).toBe('规则：OP 综合评分');
    expect(await heights(page)).toEqual([540, 420]);

    // The last game was settled under the classic rule: it stays so.
    await page.getByText('上一局').click();
    await page.locator('.share-area').waitFor();
    expect(await text(page, '.nav-title')).toBe('红包局经典');
    expect(await texts(page, '.team-pts')).toEqual(['76,415 综合分', '34,600 综合分', '66,575 综合分']);
    expect(await text(page, '.settle-line')).toBe('本局按「红包局经典」结算');

    // Settled again under the new rule only when asked: friends alone, highest first.
    await page.getByText('按当前规则重新结算').click();
    expect(await page.locator('.compare-side').allInnerTexts()).toEqual(['原结果\n红包局经典\nLumen', '新结果\nOP 综合评分\nLumen']);
    await page.getByText('保存新结果').click();
    await expect.poll(() => text(page, '.nav-title')).toBe('OP 综合评分');
    expect(await texts(page, '.team-pts')).toEqual(['10.0 OP 分', '10.0 OP 分', '10.0 OP 分', '9.0 OP 分', '5.3 OP 分']);
    expect(await text(page, '.score-note')).toBe('模拟 OPGG 评分逻辑：综合伤害、承伤、经济、KDA。分数越低表现越差');
    await context.close();
  });
});

describe('small signs', () => {
  it('shows champion select being recorded, and marks a result that waits behind another page', async () => {
    const { page, context } = await open({
      scenario: 'connected',
      ops: { get_gameflow_phase: [{ value: 'ChampSelect' }, { value: 'EndOfGame' }] },
      settled: {},
    });
    await page.locator('.champ-recording').waitFor();
    expect(await text(page, '.champ-recording')).toBe('正在记录选英雄楼层');
    await shot(page, 'status-champ-select');

    // Reading the settings in a visible window: the result waits, marked.
    await page.getByText('设置').click();
    await page.locator('.nav-new').waitFor({ timeout: 10000 });
    expect(await text(page, '.nav-new')).toBe('新结算');
    expect(await page.locator('.app').getAttribute('data-page')).toBe('settings');
    // Recorded and settled behind the page all the same.
    await expect.poll(() => calls(page, 'settle_game')).toHaveLength(1);
    await shot(page, 'settings-result-waiting');

    await page.locator('.nav-new').click();
    await page.locator('.share-area').waitFor();
    expect(await text(page, '.loser-name')).toBe('Lumen');
    expect(await page.locator('.nav-new').count()).toBe(0);
    await context.close();
  });
});

describe('queue names', () => {
  // The sample games are of queues 450, 490, 900 and 1750; 7306 names no queue.
  it.each([
    {
      scenario: 'queues',
      list: ['极地大乱斗', '快速匹配', '无限火力', '斗魂竞技场 三人组', 'NEXUSBLITZ'],
      ledger: ['极地大乱斗', '快速匹配'],
    },
    {
      // A client without a queue table: the names of the modes, as before.
      scenario: 'connected',
      list: ['大乱斗', '匹配/排位', '无限火力', '斗魂竞技场', 'NEXUSBLITZ'],
      ledger: ['大乱斗', '匹配/排位'],
    },
  ])('$scenario: the history list, the result and its picture, and the ledger', async ({ scenario, list, ledger }) => {
    const { page, context } = await open({ scenario });
    await page.getByText('已连接').waitFor();
    await expect.poll(() => calls(page, 'get_queue_names')).toHaveLength(1);
    await page.getByText('历史对局').click();
    await page.locator('.h-item').first().waitFor();
    expect(await texts(page, '.h-mode')).toEqual(list);
    // Long names stay on their line, clear of the duration beside them.
    const clear = await page.locator('.history-page .h-item').evaluateAll((rows) =>
      rows.map((row) => {
        const mode = row.querySelector('.h-mode') as HTMLElement;
        return mode.scrollWidth <= mode.clientWidth && mode.getBoundingClientRect().right <= row.querySelector('.h-dur')!.getBoundingClientRect().left;
      }),
    );
    expect(clear).toEqual(list.map(() => true));
    if (scenario === 'queues') await shot(page, 'history-queues');

    await page.locator('.h-item').nth(1).click();
    await page.locator('.share-area').waitFor();
    expect(await text(page, '.nav-meta')).toBe(`${list[1]} 30:42`);
    expect(await text(page, '.share-area .game-when')).toContain(list[1]!);
    await page.keyboard.press('Escape');
    await page.locator('.h-item').first().waitFor();

    await page.locator('.nav-end', { hasText: '账本' }).click();
    await page.locator('.ledger-page:not([data-state=loading])').waitFor();
    await page.locator('.ledger-periods .mode-btn', { hasText: '全部' }).click();
    await page.locator('.ledger-page[data-state=ready]').waitFor();
    await page.locator('.l-item', { hasText: '北境守望者' }).click();
    expect(await page.locator('.ledger-games .h-mode').allInnerTexts()).toEqual(ledger);
    // Asked once for the connection, not again for each page or game.
    expect(await calls(page, 'get_queue_names')).toHaveLength(1);
    await context.close();
  });
});
