import { describe, expect, it } from 'vitest';
import { aloneGame, fiveFriends, fourFriends, game, player } from '../../demo/fixtures';
import { ruleById } from '../../src/rules';
import { settledOutcome, settleGame, settleRecorded, shownVerdict, verdictLabel, verdictOf } from '../../src/settle';
import type { Settlement } from '../../src/types';
import { FakeCore } from './helpers';

const team = { ruleId: 'classic', fourPlayerMode: 'team', stake: 0 } as const;
const solo = { ruleId: 'classic', fourPlayerMode: 'solo', stake: 0 } as const;

describe('verdictOf', () => {
  it('names the losing group and lists the groups in display order', () => {
    // Five friends: floors 1+2, 3 alone doubled, 4+5; Lumen (floor 3) doubled is lowest.
    expect(verdictOf(fiveFriends, ruleById('classic'), 'team')).toEqual({
      rule: 'classic',
      mode: 'team',
      payers: ['Lumen'],
      groups: [
        ['北境守望者、暮色疾风', 18230 + 17605 + 31245 + 9335],
        ['Lumen（单人×2）', 2 * (12400 + 4900)],
        ['Kestrel、一只会飞的咸鱼', 22110 + 7160 + 26780 + 10525],
      ],
    });
  });

  it('is no red-envelope game with fewer than two friends: nobody pays, no groups', () => {
    expect(verdictOf(aloneGame, ruleById('op-score'), 'solo')).toEqual({ rule: 'op-score', mode: 'solo', payers: [], groups: [] });
  });
});

describe('the shown verdict', () => {
  const stored: Settlement = {
    rule: 'classic',
    mode: 'solo',
    payers: ['Lumen'],
    // Stored in an order and with scores the rules would not give today.
    groups: [
      ['Lumen', 1],
      ['Kestrel', 30000],
      ['暮色疾风', 20000],
      ['北境守望者', 10000],
    ],
    settledAt: 1765746300123,
    stake: 0,
  };

  it('is the stored one, whatever the current choice', () => {
    for (const choice of [team, solo, { ruleId: 'op-score', fourPlayerMode: 'team', stake: 0 } as const]) {
      const v = shownVerdict({ ...fourFriends, settlement: stored }, choice);
      expect(v).toMatchObject({ ruleId: 'classic', ruleName: '红包局经典', mode: 'solo', payers: ['Lumen'], settlement: stored });
      expect(v.outcome.teams.map((t) => [t.name, t.score, t.isLoser, t.players.map((p) => p.summonerName)])).toEqual([
        ['Lumen', 1, true, ['Lumen']],
        ['Kestrel', 30000, false, ['Kestrel']],
        ['暮色疾风', 20000, false, ['暮色疾风']],
        ['北境守望者', 10000, false, ['北境守望者']],
      ]);
    }
  });

  it("is the current choice's while the game is unsettled", () => {
    expect(shownVerdict(fourFriends, team)).toMatchObject({ mode: 'team', payers: ['Lumen', 'Kestrel'], settlement: null });
    expect(shownVerdict(fourFriends, solo)).toMatchObject({ mode: 'solo', payers: ['Lumen'], settlement: null });
  });

  it.each([
    // A rule this page does not know: the stored groups, their players found by name.
    ['an unknown rule', { rule: 'future-rule', payers: ['甲', '乙'], groups: [['甲、乙', 5], ['丙（单人×2）', 9]] }, [['甲', '乙'], ['丙']], 0],
    // Payers that match no group: nobody marked, the names still shown.
    ['payers in no group', { rule: 'lowest-damage', payers: ['丁'], groups: [['甲', 5]] }, [['甲']], -1],
  ] as const)('%s', (_what, s, players, loser) => {
    const r = game([player('甲', { isFriend: true }), player('乙', { isFriend: true }), player('丙', { isFriend: true })]);
    const settlement = { mode: 'team', settledAt: 1, ...s } as unknown as Settlement;
    const o = settledOutcome(r, settlement);
    expect(o.teams.map((t) => t.players.map((p) => p.summonerName))).toEqual(players);
    expect(o.teams.findIndex((t) => t.isLoser)).toBe(loser);
    expect(shownVerdict({ ...r, settlement }, team).payers).toEqual(s.payers);
  });
});

describe('settling', () => {
  it('sends the verdict of the choice and shows the stored answer, not its own', async () => {
    const theirs: Settlement = { rule: 'op-score', mode: 'team', payers: ['Kestrel'], groups: [['Kestrel', 2]], settledAt: 7, stake: 0 };
    const core = new FakeCore().value('settle_game', { settlement: theirs, changed: false });
    expect(await settleGame(core.callCommand, fourFriends, solo)).toEqual(theirs);
    // The stake of the moment goes with every settling, a resettle's too.
    expect(await settleGame(core.callCommand, fourFriends, { ...solo, stake: 550 }, true)).toEqual(theirs);
    expect(core.calls.map((c) => c.args)).toEqual([
      { gameId: 7304, ...verdictOf(fourFriends, ruleById('classic'), 'solo'), stake: 0 },
      { gameId: 7304, ...verdictOf(fourFriends, ruleById('classic'), 'solo'), stake: 550, resettle: true },
    ]);
  });

  it.each([
    ['a reply without a settlement', { changed: true }],
    ['a malformed settlement', { settlement: { rule: 'classic', mode: 'team', payers: 'x', groups: [] } }],
  ])('refuses %s', async (_what, reply) => {
    const core = new FakeCore().value('settle_game', reply);
    await expect(settleGame(core.callCommand, fourFriends, team)).rejects.toThrow('程序本体的回复无法读取');
    // A game recorded at its end then stays as it is.
    expect(await settleRecorded(core.callCommand, fourFriends, team)).toBe(fourFriends);
  });
});

describe('verdictLabel', () => {
  it.each([
    ['classic', 'team', 4, '红包局经典 · 组队 2v2'],
    ['classic', 'solo', 4, '红包局经典 · 个人战'],
    ['classic', 'solo', 5, '红包局经典'],
    ['op-score', 'solo', 4, 'OP 综合评分'],
    ['future-rule', 'team', 4, 'future-rule'],
  ] as const)('%s %s with %i friends: %s', (rule, mode, n, label) => {
    expect(verdictLabel(rule, mode, n)).toBe(label);
  });
});
