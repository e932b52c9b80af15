import { describe, expect, it } from 'vitest';
import { formatDuration, formatNumber, formatRelativeDate, gameModeName, gameName, historyNotice, phaseName, scoreText } from '../../src/format';
import { windowHeight } from '../../src/height';
import { ruleById } from '../../src/rules';
import { game, player } from '../../demo/fixtures';
import type { GameResult, PageName } from '../../src/types';

describe('formatting', () => {
  it('runs in the test time zone', () => {
    expect(new Date(2025, 2, 5).getTimezoneOffset()).toBe(-480);
  });

  it.each([
    [12345.6, '12,346'],
    [0, '0'],
    [999, '999'],
    [1234567, '1,234,567'],
    [-0.4, '0'],
    [-1500.5, '-1,500'],
  ])('formatNumber(%s) = %s', (n, s) => {
    expect(formatNumber(n)).toBe(s);
  });

  it.each([
    [1234, '20:34'],
    [59, '0:59'],
    [3600, '60:00'],
    [0, '0:00'],
    [61, '1:01'],
  ])('formatDuration(%s) = %s', (n, s) => {
    expect(formatDuration(n)).toBe(s);
  });

  const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
  it.each([
    ['yesterday 23:59 seen at 00:01', at(2025, 3, 4, 23, 59), at(2025, 3, 5, 0, 1), '昨天 23:59'],
    ['earlier today', at(2025, 3, 5, 0, 0), at(2025, 3, 5, 0, 1), '今天 00:00'],
    ['today, afternoon', at(2025, 3, 5, 14, 7), at(2025, 3, 5, 23, 59), '今天 14:07'],
    ['six days back', at(2025, 2, 27, 12, 0), at(2025, 3, 5, 9, 0), '6天前'],
    ['26 February seen on 5 March', at(2025, 2, 26, 8, 30), at(2025, 3, 5, 9, 0), '2/26'],
    ['a stamp tomorrow', at(2025, 3, 6, 1, 0), at(2025, 3, 5, 9, 0), '-1天前'],
    ['last year', at(2024, 12, 31, 23, 0), at(2025, 3, 5, 9, 0), '12/31'],
  ])('formatRelativeDate: %s', (_name, stamp, now, expected) => {
    expect(formatRelativeDate(stamp, now)).toBe(expected);
  });

  it.each([
    ['ChampSelect', '选英雄中'],
    ['WaitingForStats', '结算中'],
    ['EndOfGame', '对局结束'],
    ['None', '大厅'],
    ['TerminatedInError', 'TerminatedInError'],
    ['constructor', 'constructor'],
  ])('phaseName(%s) = %s', (p, s) => {
    expect(phaseName(p)).toBe(s);
  });

  it.each([
    ['ARAM', '大乱斗'],
    ['KIWI', '大乱斗'],
    ['CLASSIC', '匹配/排位'],
    ['CHERRY', '斗魂竞技场'],
    ['NEXUSBLITZ', 'NEXUSBLITZ'],
    ['', ''],
    ['toString', 'toString'],
  ])('gameModeName(%s) = %s', (m, s) => {
    expect(gameModeName(m)).toBe(s);
  });

  const queues = new Map([
    [490, '快速匹配'],
    [1750, '斗魂竞技场 三人组'],
    [0, '自定义'],
  ]);
  it.each([
    ['a named queue', { gameMode: 'CLASSIC', queueId: 490 }, queues, '快速匹配'],
    ['a new queue with a mode no table knows', { gameMode: 'CHERRY', queueId: 1750 }, queues, '斗魂竞技场 三人组'],
    ['queue 0', { gameMode: 'CLASSIC', queueId: 0 }, queues, '自定义'],
    ['a queue the client does not name', { gameMode: 'CLASSIC', queueId: 420 }, queues, '匹配/排位'],
    ['a record without a queue', { gameMode: 'ARAM' }, queues, '大乱斗'],
    ['no names from the client', { gameMode: 'KIWI', queueId: 2400 }, new Map<number, string>(), '大乱斗'],
    ['no names, an unknown mode', { gameMode: 'BRAWL', queueId: 2300 }, new Map<number, string>(), 'BRAWL'],
  ])('gameName: %s', (_what, game, names, shown) => {
    expect(gameName(game, names)).toBe(shown);
  });

  it.each([
    [6.25, 'op-score', '6.3'],
    [10, 'op-score', '10.0'],
    [76415.4, 'classic', '76,415'],
    [999.5, 'lowest-damage', '1,000'],
    [999.5, 'no-such-rule', '1,000'],
  ])('scoreText(%s, %s) = %s', (score, ruleId, s) => {
    expect(scoreText(score, ruleId)).toBe(s);
  });
});

describe('history notice', () => {
  it.each([
    ['saved (no member)', {}, null],
    ['empty reason', { historyError: '' }, null],
    ['not a text', { historyError: 12 }, null],
    ['disk full', { historyError: '磁盘空间已满' }, '本局结果未能保存到历史记录：磁盘空间已满'],
    ['system reason', { historyError: '写入文件失败（Input/output error）' }, '本局结果未能保存到历史记录：写入文件失败（Input/output error）'],
  ])('%s', (_what, result, expected) => {
    expect(historyNotice(result)).toBe(expected);
  });
});

describe('window height', () => {
  const height = (page: PageName, r: GameResult | null, ruleId = 'classic', bannerShown = false, mode: 'team' | 'solo' = 'team') =>
    windowHeight({
      page,
      ruleId,
      gameResult: r,
      outcome: r ? ruleById(ruleId).calculate(r, { fourPlayerMode: mode }) : null,
      bannerShown,
    });
  const f = (name: string, floor: number, damage: number) => player(name, { floor, damage, damageTaken: 0, isFriend: true });

  const twoAlone = game([f('六个字的名字', 1, 100), f('B', 2, 200)]);
  const fiveWithTip = game(
    [f('甲乙丙丁戊己庚辛', 1, 1), f('壬癸子丑寅卯辰巳', 2, 1), f('c', 3, 500), f('d', 4, 500), f('e', 5, 500)],
    { hasAccurateFloors: false },
  );
  const alone = game([player('me', { isFriend: true, isMe: true })], { hasAccurateFloors: false });
  const big = game([f('a', 1, 1), f('b', 2, 2), f('c', 3, 3), f('d', 4, 4), f('e', 5, 5)].map((p) => ({ ...p })), {});

  it.each([
    ['two friends alone, 6-character loser', height('result', twoAlone), 530],
    ['five friends, floor tip, 17-character loser', height('result', fiveWithTip), 756],
    ['not a red-envelope game', height('result', alone), 380],
    ['not a red-envelope game with banner', height('result', alone, 'classic', true), 380],
    ['two friends with banner', height('result', twoAlone, 'classic', true), 578],
    ['five friends with banner stays under the cap', height('result', fiveWithTip, 'classic', true), 804],
    ['status', height('status', null), 420],
    ['status with banner', height('status', null, 'classic', true), 468],
    ['history', height('history', null), 580],
    ['history with banner', height('history', null, 'classic', true), 628],
    ['settings', height('settings', null), 540],
    ['settings with banner', height('settings', null, 'classic', true), 588],
    ['result page without a result', height('result', null), 480],
    ['two friends, game not saved', height('result', { ...twoAlone, historyError: '磁盘空间已满' }), 570],
    [
      'two friends, not saved for a long system reason',
      height('result', { ...twoAlone, historyError: '写入文件失败（Input/output error）' }),
      588,
    ],
    ['not red, not saved: still the minimum', height('result', { ...alone, historyError: '没有写入权限' }), 380],
  ])('%s: %s', (_name, got, expected) => {
    expect(got).toBe(expected);
  });

  it('adds 56 for the four-friend switch and limits to 820', () => {
    const four = game([f('a', 1, 1), f('b', 2, 2), f('c', 3, 3), f('d', 4, 4)]);
    // 36+62+56 + loser (a、b: 3 chars) 96 + 2 groups of 2 (2×132) + 120 = 634
    expect(height('result', four)).toBe(634);
    // solo: 4 groups of 1 = 4 × 108; loser "a" = 96 -> 36+62+56+96+432+120 = 802
    expect(height('result', four, 'classic', false, 'solo')).toBe(802);
    expect(height('result', four, 'classic', true, 'solo')).toBe(820);
    // The switch is offered only under classic.
    expect(height('result', four, 'lowest-damage')).toBe(36 + 62 + 96 + 4 * 108 + 120);
    expect(height('result', big, 'lowest-damage', true)).toBe(820);
  });
});
