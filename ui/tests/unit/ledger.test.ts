import { describe, expect, it } from 'vitest';
import { BOM, csvField, ledgerCsv } from '../../src/csv';
import {
  ALL_TIME,
  decodeHistoryGames,
  gamesWith,
  judgeGames,
  countGames,
  paid,
  payersByGame,
  periodDates,
  periodRange,
  rulesLabel,
  tally,
  type LedgerGame,
  type LedgerPlayer,
} from '../../src/ledger';
import { csvFileName, LedgerModel, PREFIX_LEDGER_FAILED, SETTLE_BATCH } from '../../src/models/ledger';
import { ruleById } from '../../src/rules';
import type { Settlement } from '../../src/types';
import { FakeCore, flush } from './helpers';

// The unit runs set TZ=Asia/Shanghai (UTC+8, no daylight saving).
const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0, ms = 0) =>
  new Date(y, mo - 1, d, h, mi, s, ms).getTime();

const classic = ruleById('classic');
const lowest = ruleById('lowest-damage');
const op = ruleById('op-score');

function pl(name: string, damage: number, p: Partial<LedgerPlayer> = {}): LedgerPlayer {
  return {
    summonerName: name,
    damage,
    damageTaken: 0,
    goldEarned: 1000,
    kills: 0,
    deaths: 0,
    assists: 0,
    floor: 1,
    isFriend: true,
    isMe: false,
    ...p,
  };
}

let nextId = 1;
function g(timestamp: number, players: LedgerPlayer[], p: Partial<LedgerGame> = {}): LedgerGame {
  return { gameId: nextId++, gameMode: 'ARAM', gameDuration: 1234, timestamp, players, ...p };
}

const me = (damage: number, p: Partial<LedgerPlayer> = {}) => pl('我自己', damage, { isMe: true, ...p });

describe('periodRange', () => {
  it('is in the machine zone', () => {
    expect(new Date(0).getTimezoneOffset()).toBe(-480);
  });

  it.each([
    // Wednesday 2026-12-16: week Monday 14th .. Monday 21st.
    ['midweek', local(2026, 12, 16, 15), 'week', local(2026, 12, 14), local(2026, 12, 21)],
    ['Monday at midnight starts the new week', local(2026, 12, 14), 'week', local(2026, 12, 14), local(2026, 12, 21)],
    ['a millisecond before Monday is the week before', local(2026, 12, 14) - 1, 'week', local(2026, 12, 7), local(2026, 12, 14)],
    ['Sunday late evening', local(2026, 12, 20, 23, 59), 'week', local(2026, 12, 14), local(2026, 12, 21)],
    ['a week across the month and year end', local(2027, 1, 1, 9), 'week', local(2026, 12, 28), local(2027, 1, 4)],
    ['the first instant of a month', local(2026, 12, 1), 'month', local(2026, 12, 1), local(2027, 1, 1)],
    ['the last instant of a month', local(2026, 11, 30, 23, 59, 59, 999), 'month', local(2026, 11, 1), local(2026, 12, 1)],
    ['February of a leap year', local(2028, 2, 29, 12), 'month', local(2028, 2, 1), local(2028, 3, 1)],
  ] as const)('%s', (_name, now, period, from, to) => {
    expect(periodRange(period, now)).toEqual({ from, to });
  });

  it('local midnight is not UTC midnight', () => {
    // 2026-12-13 23:30 UTC is Monday 07:30 in Shanghai: already the new week.
    expect(periodRange('week', Date.UTC(2026, 11, 13, 23, 30)).from).toBe(Date.UTC(2026, 11, 13, 16));
  });

  it('"all" is every representable time', () => {
    const r = periodRange('all', local(2026, 12, 16));
    expect(r.from).toBe(-Number.MAX_SAFE_INTEGER);
    expect(r.to).toBe(Number.MAX_SAFE_INTEGER);
  });
});

describe('tally', () => {
  it('counts games together and times paid under the rule, most paid first, then by name', () => {
    const games = [
      g(300, [me(900), pl('白狐', 100), pl('Zed', 500)]), // 白狐 pays
      g(200, [me(100), pl('白狐', 900)]), // I pay
      g(100, [me(900), pl('白狐', 100), pl('阿土', 900, { isFriend: false })]), // 白狐 pays; 阿土 is no friend
    ];
    const rows = tally(judgeGames(games, lowest, {}));
    expect(rows).toEqual([
      { name: '白狐', isMe: false, games: 3, paid: 2, amount: 0, last: 300 },
      { name: '我自己', isMe: true, games: 3, paid: 1, amount: 0, last: 300 },
      { name: 'Zed', isMe: false, games: 1, paid: 0, amount: 0, last: 300 },
    ]);
  });

  it('ties: the first group in display order pays, as on the result page', () => {
    // Equal damage: under lowest-damage the first in players order; under
    // classic the lower floor.
    const game = g(1, [me(500, { floor: 2 }), pl('白狐', 500, { floor: 1 })]);
    expect(tally(judgeGames([game], lowest, {})).map((r) => [r.name, r.paid])).toEqual([
      ['我自己', 1],
      ['白狐', 0],
    ]);
    expect(tally(judgeGames([game], classic, {})).map((r) => [r.name, r.paid])).toEqual([
      ['白狐', 1],
      ['我自己', 0],
    ]);
  });

  it('four friends: both of the losing pair pay in team mode, one player in solo mode', () => {
    const game = g(1, [
      me(1000, { floor: 1 }),
      pl('甲', 100, { floor: 2 }),
      pl('乙', 400, { floor: 3 }),
      pl('丙', 400, { floor: 4 }),
    ]);
    const team = tally(judgeGames([game], classic, { fourPlayerMode: 'team' }));
    // Pairs (我自己 + 甲) = 1100 and (乙 + 丙) = 800: the second pair pays.
    expect(Object.fromEntries(team.map((r) => [r.name, r.paid]))).toEqual({ 我自己: 0, 甲: 0, 乙: 1, 丙: 1 });
    const solo = tally(judgeGames([game], classic, { fourPlayerMode: 'solo' }));
    expect(Object.fromEntries(solo.map((r) => [r.name, r.paid]))).toEqual({ 我自己: 0, 甲: 1, 乙: 0, 丙: 0 });
  });

  it('a friend renamed between games is counted by the name each game stored', () => {
    const games = [g(2, [me(900), pl('新名字', 100)]), g(1, [me(900), pl('旧名字', 100)])];
    expect(tally(judgeGames(games, lowest, {})).map((r) => [r.name, r.games, r.paid])).toEqual([
      ['旧名字', 1, 1],
      ['新名字', 1, 1],
      ['我自己', 2, 0],
    ]);
  });

  it('games without a friend beside the user count nowhere', () => {
    const games = [g(2, [me(1), pl('路人', 0, { isFriend: false })]), g(1, [pl('路人', 0, { isFriend: false })])];
    for (const rule of [classic, lowest, op]) {
      const verdicts = judgeGames(games, rule, {});
      expect(verdicts).toEqual([]);
      expect(tally(verdicts)).toEqual([]);
    }
  });

  it('op-score averages over the whole team, not only the friends', () => {
    // Friends alone would be even; the strangers' gold makes the friend with
    // less gold the loser.
    const game = g(1, [
      me(1000, { goldEarned: 9000 }),
      pl('白狐', 1000, { goldEarned: 1000 }),
      pl('路人', 1000, { isFriend: false, goldEarned: 20000 }),
    ]);
    expect(tally(judgeGames([game], op, {})).find((r) => r.name === '白狐')?.paid).toBe(1);
  });

  it("lists a friend's games newest first with whether they paid", () => {
    const games = [g(3, [me(900), pl('白狐', 100)]), g(2, [me(900), pl('阿土', 100)]), g(1, [me(100), pl('白狐', 900)])];
    const verdicts = judgeGames(games, lowest, {});
    expect(gamesWith(verdicts, '白狐').map((v) => [v.game.timestamp, paid(v, '白狐')])).toEqual([
      [3, true],
      [1, false],
    ]);
  });
});

describe('ledgerCsv', () => {
  it.each([
    ['plain', '白狐', '白狐'],
    ['comma', 'a,b', '"a,b"'],
    ['quote', 'say "hi"', '"say ""hi"""'],
    ['line feed', 'two\nlines', '"two\nlines"'],
    ['carriage return', 'cr\rhere', '"cr\rhere"'],
    ['a formula', '=1+2', "'=1+2"],
    ['a formula with a comma', '=SUM(A1,A2)', `"'=SUM(A1,A2)"`],
  ])('quotes a name with %s', (_case, name, field) => {
    expect(csvField(name, true)).toBe(field);
  });

  it('starts with the byte-order mark, columns in order, one CRLF line per counted game', () => {
    const games = [
      g(local(2026, 12, 15, 21, 5), [me(900, { floor: 1 }), pl('白,狐', 100, { floor: 2 }), pl('"阿土"', 300, { floor: 3 })], {
        gameMode: 'CLASSIC',
        gameDuration: 1234,
      }),
      g(local(2026, 12, 14, 9, 0), [me(100), pl('路人', 1, { isFriend: false })]),
      g(local(2026, 12, 14, 8, 0), [me(100, { floor: 1 }), pl('白,狐', 500, { damageTaken: 1, floor: 2 })], { gameMode: 'URF', gameDuration: 59 }),
    ];
    const verdicts = judgeGames(games, classic, {});
    const text = ledgerCsv(verdicts, tally(verdicts));
    expect(text.startsWith(BOM)).toBe(true);
    expect([...new TextEncoder().encode(text).slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(text.slice(1).split('\r\n')).toEqual([
      '日期时间,模式,时长,规则,"白,狐",我自己,"""阿土""",发红包,每人金额（元）,金额合计（元）',
      '2026-12-15 21:05,匹配/排位,20分34秒,红包局经典,100,900,300,"白,狐",0.00,0.00',
      '2026-12-14 08:00,无限火力,0分59秒,红包局经典,501,100,,我自己,0.00,0.00',
      '',
    ]);
  });

  it("names each game's mode by the client's queue names where the game has a queue they name", () => {
    const games = [
      g(3, [me(900, { floor: 1 }), pl('白狐', 100, { floor: 2 })], { gameMode: 'CLASSIC', queueId: 490 }),
      g(2, [me(900, { floor: 1 }), pl('白狐', 100, { floor: 2 })], { gameMode: 'CHERRY', queueId: 1750 }),
      g(1, [me(900, { floor: 1 }), pl('白狐', 100, { floor: 2 })], { gameMode: 'CLASSIC' }),
    ];
    const verdicts = judgeGames(games, classic, {});
    const modes = (text: string) => text.split('\r\n').slice(1, 4).map((l) => l.split(',')[1]);
    const queues = new Map([[490, '快速匹配'], [1750, '斗魂竞技场 三人组']]);
    expect(modes(ledgerCsv(verdicts, tally(verdicts), queues))).toEqual(['快速匹配', '斗魂竞技场 三人组', '匹配/排位']);
    // Without the client's names, the names of the modes.
    expect(modes(ledgerCsv(verdicts, tally(verdicts)))).toEqual(['匹配/排位', '斗魂竞技场', '匹配/排位']);
  });

  it('writes the group score of each friend, one decimal under op-score', () => {
    const games = [g(1, [me(1000, { floor: 1 }), pl('甲', 100, { floor: 2 }), pl('乙', 400, { floor: 3 }), pl('丙', 400, { floor: 4 })])];
    const team = judgeGames(games, classic, { fourPlayerMode: 'team' });
    const line = ledgerCsv(team, tally(team)).split('\r\n')[1]!;
    // Rows: 乙, 丙 (paid) then 我自己, 甲; pair scores 800 and 1100; the mode decided the pairs.
    expect(line.split(',').slice(3)).toEqual(['红包局经典 · 组队 2v2', '800', '800', '1100', '1100', '乙、丙', '0.00', '0.00']);
    const opv = judgeGames(games, op, {});
    const cells = ledgerCsv(opv, tally(opv)).split('\r\n')[1]!.split(',').slice(4, 8);
    for (const c of cells) expect(c).toMatch(/^\d+\.\d$/);
  });
});

const plain = (x: LedgerGame) => ({
  gameId: x.gameId,
  gameMode: x.gameMode,
  gameDuration: x.gameDuration,
  timestamp: x.timestamp,
  players: x.players,
  settlement: x.settlement,
});

const stl = (payers: string[], groups: [string, number][], p: Partial<Settlement> = {}): Settlement => ({
  rule: 'classic',
  mode: 'team',
  payers,
  groups,
  settledAt: 5,
  stake: 0,
  ...p,
});

describe('decodeHistoryGames', () => {
  it("reads the command's arrays back into games", () => {
    const reply = decodeHistoryGames({
      stored: 9,
      games: [[7, 'URF', 959, 1700, [['我', 1, 2, 3, 4, 5, 6, 2, 3], ['', 7, 8, 9, 1, 1, 1, 1, 0], ['白狐', 0, 0, 0, 0, 0, 0, 3, 1]]]],
    });
    expect(reply.stored).toBe(9);
    expect(reply.games.map(plain)).toEqual([
      {
        gameId: 7,
        gameMode: 'URF',
        gameDuration: 959,
        timestamp: 1700,
        players: [
          { summonerName: '我', damage: 1, damageTaken: 2, goldEarned: 3, kills: 4, deaths: 5, assists: 6, floor: 2, isFriend: true, isMe: true },
          { summonerName: '', damage: 7, damageTaken: 8, goldEarned: 9, kills: 1, deaths: 1, assists: 1, floor: 1, isFriend: false, isMe: false },
          { summonerName: '白狐', damage: 0, damageTaken: 0, goldEarned: 0, kills: 0, deaths: 0, assists: 0, floor: 3, isFriend: true, isMe: false },
        ],
        settlement: undefined,
      },
    ]);
    expect(decodeHistoryGames(null)).toEqual({ stored: 0, games: [], version: '' });
  });

  const good = { rule: 'op-score', mode: 'solo', payers: ['白狐'], groups: [['我', 7.25], ['白狐', 3]], settledAt: 1765746300123, stake: 0 };
  it.each([
    ['a stored verdict', good, good],
    ['null: stored without one', null, null],
    ['a score that is text', { ...good, groups: [['白狐', '3']] }, null],
    ['an unknown mode', { ...good, mode: 'duo' }, null],
    ['payers that are not names', { ...good, payers: [1] }, null],
    ['an empty rule', { ...good, rule: '' }, null],
    ['a stake in fen', { ...good, stake: 1250 }, { ...good, stake: 1250 }],
    ['settled before stakes: no stake member reads as 0', (({ stake: _s, ...old }) => old)(good), good],
    ['a stake that is not whole fen reads as 0', { ...good, stake: 12.5 }, good],
    ['a negative stake reads as 0', { ...good, stake: -100 }, good],
    ['a stake as text reads as 0', { ...good, stake: '100' }, good],
  ])('the sixth element, %s', (_what, element, expected) => {
    const [game] = decodeHistoryGames({ stored: 1, games: [[7, 'ARAM', 1, 2, [], element]] }).games;
    expect(game!.settlement).toEqual(expected);
  });

  it.each([
    ['a queue', 1750, 1750],
    ['queue 0 (a custom game)', 0, 0],
    ['null: stored without one', null, undefined],
    ['text', '1750', undefined],
    ['a fraction', 17.5, undefined],
  ])('the seventh element, %s', (_what, element, expected) => {
    const [game] = decodeHistoryGames({ stored: 1, games: [[7, 'CHERRY', 1, 2, [], null, element]] }).games;
    expect(game!.queueId).toBe(expected);
  });
  it('a row of a core that sends no queue has none', () => {
    expect(decodeHistoryGames({ stored: 1, games: [[7, 'ARAM', 1, 2, [], null]] }).games[0]!.queueId).toBeUndefined();
  });
});

describe('counting settled games', () => {
  const classicTeam = { ruleId: 'classic', fourPlayerMode: 'team', stake: 0 } as const;
  const fourGame = (settlement: Settlement | null | undefined) =>
    g(10, [me(1000, { floor: 1 }), pl('甲', 100, { floor: 2 }), pl('乙', 400, { floor: 3 }), pl('丙', 400, { floor: 4 })], { settlement });

  it("counts the stored verdict whatever today's rule and mode say", () => {
    // Stored in solo mode: 甲 alone paid. Today's choice (team) would make 乙 and 丙 pay.
    const games = [fourGame(stl(['甲'], [['我自己', 1000], ['乙', 400], ['丙', 400], ['甲', 100]], { mode: 'solo' }))];
    for (const choice of [classicTeam, { ruleId: 'lowest-damage', fourPlayerMode: 'solo', stake: 0 } as const]) {
      const { verdicts, unsettled } = countGames(games, choice, ruleById(choice.ruleId));
      expect(unsettled).toEqual([]);
      expect(Object.fromEntries(tally(verdicts).map((r) => [r.name, r.paid]))).toEqual({ 我自己: 0, 甲: 1, 乙: 0, 丙: 0 });
    }
  });

  it('lists games stored without a verdict apart, and counts none of them', () => {
    const games = [
      g(3, [me(900), pl('白狐', 100)], { settlement: null }),
      g(2, [me(900), pl('路人', 100, { isFriend: false })], { settlement: null }),
      g(1, [me(900), pl('白狐', 100)], { settlement: stl([], []) }),
    ];
    const { verdicts, unsettled } = countGames(games, classicTeam, classic);
    // The second has one friend only; the third was settled as no red-envelope game.
    expect(unsettled.map((x) => x.timestamp)).toEqual([3]);
    expect(verdicts).toEqual([]);
  });

  it('judges under the current choice only a reply that carries no verdicts at all', () => {
    const games = [g(2, [me(900), pl('白狐', 100)]), g(1, [me(100), pl('白狐', 900)], { settlement: stl(['白狐'], [['白狐', 1], ['我自己', 0]]) })];
    const { verdicts } = countGames(games, classicTeam, classic);
    expect(verdicts.map((v) => [v.game.timestamp, v.loser])).toEqual([
      [2, '白狐'],
      [1, '白狐'],
    ]);
  });

  it.each([
    ['one rule', [stl(['a'], [['a', 1]]), stl(['a'], [['a', 1]])], [2, 2], '红包局经典'],
    ['four friends in 2v2', [stl(['a'], [['a', 1]]), stl(['a'], [['a', 1]])], [4, 4], '红包局经典 · 组队 2v2'],
    ['the mode only where it mattered', [stl(['a'], [['a', 1]], { mode: 'solo' }), stl(['a'], [['a', 1]])], [2, 3], '红包局经典'],
    ['two modes of four friends', [stl(['a'], [['a', 1]], { mode: 'solo' }), stl(['a'], [['a', 1]])], [4, 4], '红包局经典 · 组队 2v2 / 个人战'],
    ['five friends beside four in 2v2', [stl(['a'], [['a', 1]]), stl(['a'], [['a', 1]])], [5, 4], '红包局经典 · 组队 2v2'],
    ['an unknown rule', [stl(['a'], [['a', 1]], { rule: 'future' }), stl(['a'], [['a', 1]], { rule: 'future' })], [4, 4], 'future'],
    ['two rules', [stl(['a'], [['a', 1]], { rule: 'op-score' }), stl(['a'], [['a', 1]])], [2, 2], '各局按结算时的规则'],
  ] as const)('names the rules of the counted games: %s', (_what, settlements, friendCounts, label) => {
    const games = settlements.map((st, i) =>
      g(i, Array.from({ length: friendCounts[i]! }, (_, k) => pl(k === 0 ? 'a' : `f${k}`, 100)), { settlement: st }),
    );
    expect(rulesLabel(countGames(games, classicTeam, classic).verdicts)).toBe(label);
  });

  it.each([
    ['week', local(2026, 12, 16, 15), [], { from: '2026-12-14', to: '2026-12-20' }],
    ['month', local(2026, 12, 16, 15), [], { from: '2026-12-01', to: '2026-12-31' }],
    ['month', local(2028, 2, 10), [], { from: '2028-02-01', to: '2028-02-29' }],
    ['all', local(2026, 12, 16, 15), [local(2025, 3, 9, 23, 59), local(2026, 12, 1, 0, 1), local(2026, 1, 1)], { from: '2025-03-09', to: '2026-12-01' }],
    ['all', local(2026, 12, 16, 15), [], null],
  ] as const)('the dates of %s', (period, now, stamps, expected) => {
    const games = stamps.map((t) => g(t, [me(1), pl('白狐', 2)], { settlement: stl(['我自己'], [['我自己', 1]]) }));
    expect(periodDates(period, now, countGames(games, classicTeam, classic).verdicts)).toEqual(expected);
  });
});

describe('the table of settled games', () => {
  it('writes the stored scores and rule of each game, as the reply sent them', () => {
    const t = local(2026, 12, 14, 21, 5);
    const { games } = decodeHistoryGames({
      stored: 1,
      games: [
        [
          9,
          'CLASSIC',
          1234,
          t,
          [
            ['我自己', 900, 0, 0, 0, 0, 0, 1, 3],
            ['路人', 5, 0, 0, 0, 0, 0, 2, 0],
            ['甲', 100, 0, 0, 0, 0, 0, 3, 1],
            ['乙', 400, 0, 0, 0, 0, 0, 4, 1],
            ['丙', 400, 0, 0, 0, 0, 0, 5, 1],
          ],
          // Scores a rule of today would not give: the stored ones are written.
          stl(['甲', '我自己'], [['乙、丙', 812.5], ['我自己、甲', 7]], { mode: 'team', stake: 250 }),
        ],
      ],
    });
    const { verdicts } = countGames(games, { ruleId: 'op-score', fourPlayerMode: 'solo', stake: 0 }, op);
    const lines = ledgerCsv(verdicts, tally(verdicts)).slice(1).split('\r\n');
    expect(lines[0]).toBe('日期时间,模式,时长,规则,甲,我自己,丙,乙,发红包,每人金额（元）,金额合计（元）');
    // A pair paid 2.50 each: 5.00 in all.
    expect(lines[1]).toBe('2026-12-14 21:05,匹配/排位,20分34秒,红包局经典 · 组队 2v2,7,7,813,813,甲、我自己,2.50,5.00');
  });
});

describe('payersByGame', () => {
  it('asks for the listed games with a day to spare and names the payers of the settled ones', async () => {
    const t = local(2026, 12, 14, 21, 5);
    const core = new FakeCore().value('get_history_games', {
      stored: 4,
      games: [
        [1, 'ARAM', 1, t, [], stl(['白狐', '阿土'], [['白狐、阿土', 1]])],
        [2, 'ARAM', 1, t, [], null],
        [3, 'ARAM', 1, t, [], stl([], [])],
        [4, 'ARAM', 1, t, [], stl(['不在列表'], [['不在列表', 1]])],
      ],
    });
    const list = [1, 2, 3].map((gameId, i) => ({ gameId, timestamp: t - i * 3600000 }));
    const payers = await payersByGame(core.callCommand, list);
    expect([...payers]).toEqual([[1, ['白狐', '阿土']]]);
    expect(core.calls[0]!.args).toEqual({ from: t - 2 * 3600000 - 86400000, to: t + 86400000 });
  });
});

describe('LedgerModel', () => {
  const now = local(2026, 12, 16, 15);

  function model(core: FakeCore, downloads: Array<{ file: Blob; name: string }> = []) {
    const timers = { set: () => 1, clear: () => undefined };
    return new LedgerModel({
      callCommand: core.callCommand,
      download: (file, name) => downloads.push({ file, name }),
      now: () => now,
      timers,
    });
  }

  it('asks for the chosen period and keeps only the latest reply', async () => {
    const core = new FakeCore();
    const pending = core.hold('get_history_games');
    const m = model(core);
    void m.open();
    void m.setPeriod('month');
    expect(core.calls.map((c) => c.args)).toEqual([
      { from: local(2026, 12, 14), to: local(2026, 12, 21) },
      { from: local(2026, 12, 1), to: local(2027, 1, 1) },
    ]);
    pending[1]!.resolve({ stored: 3, games: [[7, 'ARAM', 60, 5, [['白狐', 2, 0, 0, 0, 0, 0, 1, 1]]]] });
    pending[0]!.resolve({ stored: 3, games: [] });
    await flush();
    expect(m.state).toMatchObject({ period: 'month', loading: false, stored: 3, friend: null });
    expect(m.state.games.map((x) => x.gameId)).toEqual([7]);
  });

  it('a failure is shown behind its prefix', async () => {
    const core = new FakeCore().fail('get_history_games', '内部错误');
    const m = model(core);
    await m.open();
    expect(m.state).toMatchObject({ loading: false, error: PREFIX_LEDGER_FAILED + '内部错误' });
  });

  it('exports the table as a UTF-8 file with its byte-order mark and says where it went', async () => {
    const downloads: Array<{ file: Blob; name: string }> = [];
    const m = model(new FakeCore().value('get_history_games', { stored: 0, games: [] }), downloads);
    await m.setPeriod('month');
    m.exportTable(BOM + '日期时间\r\n', periodDates('month', now, []));
    expect(downloads).toHaveLength(1);
    expect(downloads[0]!.name).toBe(csvFileName('month', { from: '2026-12-01', to: '2026-12-31' }));
    expect(downloads[0]!.name).toBe('红包账本-本月-2026-12-01至2026-12-31.csv');
    expect(downloads[0]!.file.type).toBe('text/csv;charset=utf-8');
    const bytes = new Uint8Array(await downloads[0]!.file.arrayBuffer());
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(m.state.exportStatus).toBe('表格已保存到下载目录：红包账本-本月-2026-12-01至2026-12-31.csv');
  });

  const row = (id: number, t: number, settlement: Settlement | null) => [
    id,
    'ARAM',
    900,
    t,
    [
      ['我自己', 900, 0, 0, 0, 0, 0, 1, 3],
      ['白狐', 100, 0, 0, 0, 0, 0, 2, 1],
    ],
    settlement,
  ];

  it('reads all games once after the week shows, and cuts the other periods from them', async () => {
    const week = row(1, local(2026, 12, 15), stl(['白狐'], [['我自己', 900], ['白狐', 100]]));
    const month = row(2, local(2026, 12, 2), stl(['白狐'], [['我自己', 900], ['白狐', 100]]));
    const old = row(3, local(2025, 1, 2), null);
    const core = new FakeCore().on('get_history_games', async (a) => ({
      stored: 3,
      games: [week, month, old].filter((r) => (r[3] as number) >= Number(a!.from) && (r[3] as number) < Number(a!.to)),
    }));
    const m = model(core);
    await m.open();
    await flush();
    expect(core.count('get_history_games')).toBe(2);
    expect(m.state.games.map((x) => x.gameId)).toEqual([1]);
    await m.setPeriod('month');
    expect(m.state.games.map((x) => x.gameId)).toEqual([1, 2]);
    await m.setPeriod('all');
    expect(m.state).toMatchObject({ loading: false, stored: 3 });
    expect(m.state.games.map((x) => x.gameId)).toEqual([1, 2, 3]);
    expect(core.count('get_history_games')).toBe(2);

    // A game settled elsewhere: read again on the way back, the friend kept.
    m.selectFriend('白狐');
    m.markStale();
    await m.reloadIfStale();
    expect(core.count('get_history_games')).toBe(3);
    expect(m.state).toMatchObject({ period: 'all', friend: '白狐' });
    await m.reloadIfStale();
    expect(core.count('get_history_games')).toBe(3);
    // A new visit reads the week and all games afresh.
    await m.open();
    await flush();
    expect(core.calls.slice(3).map((c) => c.args)).toEqual([
      { from: local(2026, 12, 14), to: local(2026, 12, 21) },
      { from: -Number.MAX_SAFE_INTEGER, to: Number.MAX_SAFE_INTEGER },
    ]);
  });

  it('keeps the games of the last visit while the core says the history file is unchanged', async () => {
    let version = 'v1';
    let stored = [row(1, local(2026, 12, 15), null), row(2, local(2025, 1, 2), null)];
    const core = new FakeCore().on('get_history_games', async (a) =>
      a?.unless === version
        ? { unchanged: true, version }
        : {
            stored: stored.length,
            version,
            games: stored.filter((r) => (r[3] as number) >= Number(a!.from) && (r[3] as number) < Number(a!.to)),
          },
    );
    const m = model(core);
    await m.open();
    await flush();
    const first = core.count('get_history_games');

    // Back again, nothing changed: one small question, the same games.
    await m.open();
    await flush();
    expect(core.calls.slice(first).map((c) => c.args)).toEqual([{ ...ALL_TIME, unless: 'v1' }]);
    expect(m.state).toMatchObject({ period: 'week', loading: false, stored: 2 });
    expect(m.state.games.map((x) => x.gameId)).toEqual([1]);
    await m.setPeriod('all');
    expect(m.state.games.map((x) => x.gameId)).toEqual([1, 2]);
    expect(core.count('get_history_games')).toBe(first + 1);

    // Changed by someone else: the answer is the new games.
    version = 'v2';
    stored = [row(3, local(2026, 12, 16), null), ...stored];
    await m.open();
    await flush();
    expect(m.state.games.map((x) => x.gameId)).toEqual([3, 1]);
    expect(m.state.stored).toBe(3);

    // A game this page stored or settled: read whole, without the version.
    m.markStale();
    await m.open();
    await flush();
    expect(core.calls.at(-1)!.args).toEqual({ ...ALL_TIME });
  });

  it('counts a game stored while the ledger is on screen at once, and one stored meanwhile on the next showing', async () => {
    let stored = [row(1, local(2026, 12, 15), null)];
    const core = new FakeCore().on('get_history_games', async () => ({ stored: stored.length, games: stored }));
    const m = model(core);
    await m.open();
    const detach = m.attach();
    await flush();
    await m.setPeriod('all');
    m.selectFriend('白狐');
    const reads = core.count('get_history_games');

    stored = [row(2, local(2026, 12, 16), null), ...stored];
    m.gameStored();
    await flush();
    expect(core.count('get_history_games')).toBe(reads + 1);
    expect(m.state).toMatchObject({ period: 'all', friend: '白狐', stored: 2, loading: false });
    expect(m.state.games.map((x) => x.gameId)).toEqual([2, 1]);

    // Off screen: nothing is read until the page shows again.
    detach();
    stored = [row(3, local(2026, 12, 17), null), ...stored];
    m.gameStored();
    await flush();
    expect(core.count('get_history_games')).toBe(reads + 1);
    const again = m.attach();
    await flush();
    expect(m.state.games.map((x) => x.gameId)).toEqual([3, 2, 1]);
    again();
  });

  it('reads again when a game is stored while a read is on its way', async () => {
    const core = new FakeCore();
    const pending = core.hold('get_history_games');
    const m = model(core);
    const detach = m.attach();
    const loading = m.setPeriod('all');
    expect(pending).toHaveLength(1);
    m.gameStored();
    pending[0]!.resolve({ stored: 1, games: [row(1, local(2026, 12, 15), null)] });
    await loading;
    await flush();
    // The first answer may predate the game: a second read follows.
    expect(pending).toHaveLength(2);
    pending[1]!.resolve({ stored: 2, games: [row(2, local(2026, 12, 16), null), row(1, local(2026, 12, 15), null)] });
    await flush();
    expect(m.state.games.map((x) => x.gameId)).toEqual([2, 1]);
    expect(m.state.loading).toBe(false);
    detach();
  });

  it('settles the unsettled games in batches under the given choice, shows the progress, then reads again', async () => {
    const stamps = Array.from({ length: SETTLE_BATCH + 2 }, (_, i) => local(2026, 12, 14) + i);
    const games = decodeHistoryGames({ stored: stamps.length, games: stamps.map((t, i) => row(11 + i, t, null)) }).games;
    const core = new FakeCore().value('get_history_games', { stored: stamps.length, games: [] });
    const pending = core.hold('settle_games');
    const m = model(core);
    const run = m.settleAll(games, { ruleId: 'lowest-damage', fourPlayerMode: 'team', stake: 200 });
    expect(m.state.settling).toEqual({ done: 0, total: SETTLE_BATCH + 2 });
    // A second press while running does nothing.
    await m.settleAll(games, { ruleId: 'classic', fourPlayerMode: 'team', stake: 0 });
    await flush();
    expect(pending).toHaveLength(1);
    const settled = (args: unknown) =>
      (args as { games: { gameId: number }[] }).games.map((x) => ({
        gameId: x.gameId,
        settlement: stl(['白狐'], [['我自己', 900], ['白狐', 100]]),
        changed: true,
      }));
    const batches = () => core.calls.filter((c) => c.name === 'settle_games').map((c) => c.args as { games: Record<string, unknown>[] });
    pending[0]!.resolve({ results: settled(batches()[0]) });
    await flush();
    expect(m.state.settling).toEqual({ done: SETTLE_BATCH, total: SETTLE_BATCH + 2 });
    pending[1]!.resolve({ results: settled(batches()[1]) });
    await run;
    // Each game judged with the chosen rule and mode, in its order.
    expect(batches().map((b) => b.games.length)).toEqual([SETTLE_BATCH, 2]);
    expect(batches()[0]!.games[0]).toEqual({
      gameId: 11,
      rule: 'lowest-damage',
      mode: 'team',
      payers: ['白狐'],
      groups: [['我自己', 900], ['白狐', 100]],
      stake: 200,
    });
    expect(batches()[1]!.games.map((x) => x.gameId)).toEqual([11 + SETTLE_BATCH, 12 + SETTLE_BATCH]);
    expect(m.state).toMatchObject({ settling: null, settleError: '' });
    expect(core.count('get_history_games')).toBe(1);
  });

  it.each([
    [
      'a failed call stops the run and says how far it came',
      (core: FakeCore) => core.fail('settle_games', '磁盘空间已满'),
      '结算未能全部保存（已完成 0 / 2 局）：磁盘空间已满',
    ],
    [
      'games the core refused alone are counted with the first reason',
      (core: FakeCore) =>
        core.value('settle_games', {
          results: [
            { gameId: 11, error: '历史记录中没有这局对局，无法结算' },
            { gameId: 12, settlement: stl(['白狐'], [['白狐', 1]]), changed: true },
          ],
        }),
      '有 1 局未能结算：历史记录中没有这局对局，无法结算',
    ],
    [
      'a reply of another shape is a failure',
      (core: FakeCore) => core.value('settle_games', { results: [] }),
      '结算未能全部保存（已完成 0 / 2 局）：程序本体的回复无法读取',
    ],
  ])('%s', async (_what, setUp, shown) => {
    const games = decodeHistoryGames({ stored: 2, games: [row(11, 5, null), row(12, 4, null)] }).games;
    const core = new FakeCore().value('get_history_games', { stored: 2, games: [] });
    setUp(core);
    const m = model(core);
    await m.settleAll(games, { ruleId: 'classic', fourPlayerMode: 'team', stake: 0 });
    expect(core.count('settle_games')).toBe(1);
    expect(m.state).toMatchObject({ settling: null, settleError: shown });
    // The period is read again all the same: what was stored shows.
    expect(core.count('get_history_games')).toBe(1);
  });
});
