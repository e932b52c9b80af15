import { describe, expect, it } from 'vitest';
import { BOM, csvField, ledgerCsv } from '../../src/csv';
import {
  decodeHistoryGames,
  gamesWith,
  judgeGames,
  periodRange,
  tally,
  type LedgerGame,
  type LedgerPlayer,
} from '../../src/ledger';
import { csvFileName, LedgerModel, PREFIX_LEDGER_FAILED } from '../../src/ledger-model';
import { ruleById } from '../../src/rules';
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
      { name: '白狐', isMe: false, games: 3, paid: 2, last: 300 },
      { name: '我自己', isMe: true, games: 3, paid: 1, last: 300 },
      { name: 'Zed', isMe: false, games: 1, paid: 0, last: 300 },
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
    expect(gamesWith(verdicts, '白狐').map((v) => [v.game.timestamp, v.payers.has('白狐')])).toEqual([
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
      '日期时间,模式,时长,"白,狐",我自己,"""阿土""",发红包',
      '2026-12-15 21:05,匹配/排位,20分34秒,100,900,300,"白,狐"',
      '2026-12-14 08:00,无限火力,0分59秒,501,100,,我自己',
      '',
    ]);
  });

  it('writes the group score of each friend, one decimal under op-score', () => {
    const games = [g(1, [me(1000, { floor: 1 }), pl('甲', 100, { floor: 2 }), pl('乙', 400, { floor: 3 }), pl('丙', 400, { floor: 4 })])];
    const team = judgeGames(games, classic, { fourPlayerMode: 'team' });
    const line = ledgerCsv(team, tally(team)).split('\r\n')[1]!;
    // Rows: 乙, 丙 (paid) then 我自己, 甲; pair scores 800 and 1100.
    expect(line.split(',').slice(3)).toEqual(['800', '800', '1100', '1100', '乙、丙']);
    const opv = judgeGames(games, op, {});
    const cells = ledgerCsv(opv, tally(opv)).split('\r\n')[1]!.split(',').slice(3, 7);
    for (const c of cells) expect(c).toMatch(/^\d+\.\d$/);
  });
});

describe('decodeHistoryGames', () => {
  it('reads the command\'s arrays back into games', () => {
    expect(
      decodeHistoryGames({
        stored: 9,
        games: [[7, 'URF', 959, 1700, [['我', 1, 2, 3, 4, 5, 6, 2, 3], ['', 7, 8, 9, 1, 1, 1, 1, 0], ['白狐', 0, 0, 0, 0, 0, 0, 3, 1]]]],
      }),
    ).toEqual({
      stored: 9,
      games: [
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
        },
      ],
    });
    expect(decodeHistoryGames(null)).toEqual({ stored: 0, games: [] });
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
    m.exportTable(BOM + '日期时间\r\n');
    expect(downloads).toHaveLength(1);
    expect(downloads[0]!.name).toBe(csvFileName('month', now));
    expect(downloads[0]!.name).toBe(`红包账本-本月-${now}.csv`);
    expect(downloads[0]!.file.type).toBe('text/csv;charset=utf-8');
    const bytes = new Uint8Array(await downloads[0]!.file.arrayBuffer());
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(m.state.exportStatus).toBe(`表格已保存到下载目录：红包账本-本月-${now}.csv`);
  });
});
