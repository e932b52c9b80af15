import { describe, expect, it } from 'vitest';
import { ledgerCsv } from '../../src/csv';
import { anyStake, countGames, netTally, tally, type LedgerGame, type LedgerPlayer } from '../../src/ledger';
import { formatNet, formatYuan, MAX_STAKE_FEN, parseYuan, splitStake } from '../../src/money';
import { loadSettings, SettingsModel, STAKE_KEY } from '../../src/models/settings';
import { ruleById } from '../../src/rules';
import type { Settlement } from '../../src/types';

describe('parseYuan', () => {
  it.each([
    ['0', 0],
    ['5', 500],
    ['5.5', 550],
    ['5.50', 550],
    ['0.01', 1],
    ['.5', 50],
    ['12.', 1200],
    [' 8.88 ', 888],
    ['¥6.6', 660],
    ['６．６', 660],
    ['６。６元', 660],
    ['10000', MAX_STAKE_FEN],
    // 0.1 + 0.2 style drift would give 29 or 30.999…: parsed from digits, never a float.
    ['0.29', 29],
    ['1.15', 115],
  ])('%s is %i fen', (text, fen) => {
    expect(parseYuan(text)).toBe(fen);
  });

  it.each(['', ' ', '.', '-1', '5.555', '1e2', '10000.01', '99999999', 'abc', '5,5', '0x10', 'Infinity'])(
    'refuses %j',
    (text) => {
      expect(parseYuan(text)).toBeNull();
    },
  );
});

describe('formatting', () => {
  it.each([
    [0, '¥0.00', '¥0.00'],
    [1, '¥0.01', '+¥0.01'],
    [1250, '¥12.50', '+¥12.50'],
    [-667, '-¥6.67', '-¥6.67'],
    [123456789, '¥1234567.89', '+¥1234567.89'],
  ])('%i fen', (fen, yuan, net) => {
    expect(formatYuan(fen)).toBe(yuan);
    expect(formatNet(fen)).toBe(net);
  });
});

describe('splitStake', () => {
  const sum = (m: Map<string, number>) => [...m.values()].reduce((a, b) => a + b, 0);
  it.each([
    // stake, names, gameId, expected shares by name
    [1000, ['乙', '甲'], 1, { 甲: 500, 乙: 500 }],
    // 10.00 among 3: 3.33 each and one fen left; game 0 gives it to the first in name order.
    [1000, ['丙', '乙', '甲'], 0, { 丙: 334, 乙: 333, 甲: 333 }],
    // The next game gives it to the next name: the odd fen go round.
    [1000, ['丙', '乙', '甲'], 1, { 丙: 333, 乙: 334, 甲: 333 }],
    [1000, ['丙', '乙', '甲'], 2, { 丙: 333, 乙: 333, 甲: 334 }],
    // 0.05 among 3: two of them get 2 fen.
    [5, ['a', 'b', 'c'], 4, { a: 1, b: 2, c: 2 }],
    [1, ['a', 'b', 'c'], 2, { a: 0, b: 0, c: 1 }],
    // Game ids are large: the place is still exact.
    [200, ['a', 'b', 'c'], 7012345678901, { a: 67, b: 66, c: 67 }],
  ])('%i fen among %j in game %i', (stake, names, gameId, shares) => {
    const got = splitStake(stake, names, gameId);
    expect(Object.fromEntries(got)).toEqual(shares);
    expect(sum(got)).toBe(stake);
  });

  it('is the same whatever order the names come in', () => {
    const a = splitStake(1001, ['b', 'a', 'd', 'c'], 9);
    const b = splitStake(1001, ['c', 'd', 'a', 'b'], 9);
    expect(Object.fromEntries(a)).toEqual(Object.fromEntries(b));
  });

  it('moves nothing with nobody to share or no stake', () => {
    expect(splitStake(1000, [], 1).size).toBe(0);
    expect(splitStake(0, ['a'], 1).size).toBe(0);
  });
});

const pl = (name: string, p: Partial<LedgerPlayer> = {}): LedgerPlayer => ({
  summonerName: name,
  damage: 0,
  damageTaken: 0,
  goldEarned: 0,
  kills: 0,
  deaths: 0,
  assists: 0,
  floor: 1,
  isFriend: true,
  isMe: false,
  ...p,
});

const settled = (gameId: number, names: string[], payers: string[], stake: number, extra: LedgerPlayer[] = []): LedgerGame => {
  const settlement: Settlement = {
    rule: 'classic',
    mode: 'team',
    payers,
    groups: names.map((n) => [n, 1] as [string, number]),
    settledAt: 1,
    stake,
  };
  return {
    gameId,
    gameMode: 'ARAM',
    gameDuration: 1000,
    timestamp: 1000 - gameId,
    players: [...names.map((n) => pl(n, { isMe: n === '我' })), ...extra],
    settlement,
  };
};

const choice = { ruleId: 'classic', fourPlayerMode: 'team', stake: 0 } as const;
const verdictsOf = (games: LedgerGame[]) => countGames(games, choice, ruleById('classic')).verdicts;

describe('amounts in the ledger', () => {
  // Two games at ¥5, the stake changed, a third at ¥10, and one settled before stakes.
  const games = [
    settled(0, ['我', '甲', '乙'], ['甲'], 500),
    settled(1, ['我', '甲', '乙'], ['我'], 500),
    settled(2, ['我', '甲', '乙'], ['甲'], 1000, [pl('路人', { isFriend: false })]),
    settled(3, ['我', '甲', '乙'], ['乙'], 0),
  ];

  it('totals what each friend put in at the stake of each game', () => {
    const rows = tally(verdictsOf(games));
    expect(rows.map((r) => [r.name, r.paid, r.amount])).toEqual([
      ['甲', 2, 1500],
      ['我', 1, 500],
      ['乙', 1, 0],
    ]);
  });

  it('nets: each payer’s stake shared by the other friends, exact to the fen and adding up to 0', () => {
    const rows = netTally(verdictsOf(games));
    // Game 0: 甲's 5.00 to 我 and 乙 (2.50 each). Game 1: 我's 5.00 to 甲 and 乙.
    // Game 2: 甲's 10.00 to 我 and 乙 (5.00 each); the stranger gets nothing.
    // Game 3: no stake; counted, moves nothing.
    expect(rows.map((r) => [r.name, r.received, r.paid, r.net])).toEqual([
      ['乙', 1000, 0, 1000],
      ['我', 750, 500, 250],
      ['甲', 250, 1500, -1250],
    ]);
    expect(rows.find((r) => r.name === '我')?.isMe).toBe(true);
    expect(rows.some((r) => r.name === '路人')).toBe(false);
  });

  it('splits an uneven stake among three exactly, co-payers sharing each other’s', () => {
    // Four friends, a pair pays 10.00 each; each payer's stake goes to the three others.
    const rows = netTally(verdictsOf([settled(5, ['我', '甲', '乙', '丙'], ['甲', '乙'], 1000)]));
    const by = Object.fromEntries(rows.map((r) => [r.name, r]));
    expect(rows.reduce((a, r) => a + r.net, 0)).toBe(0);
    expect(rows.reduce((a, r) => a + r.received, 0)).toBe(2000);
    // 10.00 / 3 = 3.33 and a fen. In code-unit order 甲's others are 丙 乙 我 and
    // 乙's are 丙 我 甲; game 5 puts the odd fen at place 5 mod 3 = 2: on 我, then on 甲.
    expect(by['甲']).toMatchObject({ paid: 1000, received: 334 });
    expect(by['乙']).toMatchObject({ paid: 1000, received: 333 });
    expect(by['我']!.received).toBe(667);
    expect(by['丙']!.received).toBe(666);
  });

  it('a name twice in one game pays and receives once', () => {
    const g = settled(6, ['甲', '乙'], ['甲', '甲'], 300);
    g.players.push(pl('乙'));
    const rows = netTally(verdictsOf([g]));
    expect(rows.map((r) => [r.name, r.net])).toEqual([
      ['乙', 300],
      ['甲', -300],
    ]);
  });

  it('shows amounts only when a game has a stake', () => {
    expect(anyStake(verdictsOf(games))).toBe(true);
    expect(anyStake(verdictsOf([games[3]!]))).toBe(false);
  });

  it('writes the stake and the amount of each game into the table', () => {
    const v = verdictsOf(games);
    const lines = ledgerCsv(v, tally(v)).split('\r\n');
    expect(lines[0]!.split(',').slice(-3)).toEqual(['发红包', '每人金额（元）', '金额合计（元）']);
    expect(lines.slice(1, 5).map((l) => l.split(',').slice(-3))).toEqual([
      ['甲', '5.00', '5.00'],
      ['我', '5.00', '5.00'],
      ['甲', '10.00', '10.00'],
      ['乙', '0.00', '0.00'],
    ]);
  });
});

describe('the stake setting', () => {
  const storage = (items: Record<string, string> = {}) => ({
    items,
    getItem: (k: string) => items[k] ?? null,
    setItem: (k: string, v: string) => {
      items[k] = v;
    },
  });

  it('is 0 (count only) until set, then kept as whole fen', () => {
    const s = storage();
    const m = new SettingsModel(s);
    expect(m.state.stake).toBe(0);
    m.setStake(550);
    expect(s.items[STAKE_KEY]).toBe('550');
    expect(new SettingsModel(s).state.stake).toBe(550);
  });

  it.each([['-5'], ['5.5'], ['1e3'], [String(MAX_STAKE_FEN + 1)], ['abc']])('reads a stored %j as 0', (text) => {
    expect(loadSettings(storage({ [STAKE_KEY]: text })).stake).toBe(0);
  });

  it.each([[-1], [0.5], [MAX_STAKE_FEN + 1], [Number.NaN]])('refuses to set %d', (fen) => {
    const s = storage();
    const m = new SettingsModel(s);
    m.setStake(fen);
    expect(m.state.stake).toBe(0);
    expect(s.items[STAKE_KEY]).toBeUndefined();
  });
});
