import { describe, expect, it } from 'vitest';
import { chooseLoser, ruleById, rules, type ScoreGroup } from '../../src/rules';
import { loadSettings, saveSetting, SettingsModel, type SettingsStore } from '../../src/models/settings';
import { game, player } from '../../demo/fixtures';
import type { PlayerData } from '../../src/types';

const classic = ruleById('classic');
const lowest = ruleById('lowest-damage');
const op = ruleById('op-score');

const group = (score: number): ScoreGroup => ({ name: String(score), players: [], score, isLoser: false });
const friend = (name: string, floor: number, p: Partial<PlayerData> = {}) => player(name, { floor, isFriend: true, ...p });

describe('chooseLoser', () => {
  it.each([
    ['250.004 before 250.0: the first loses', [250.004, 250.0], 0],
    ['clear minimum', [300, 120, 200], 1],
    ['equal scores: the first loses', [100, 100, 100], 0],
    ['just outside the tolerance', [250.011, 250.0], 1],
  ])('%s', (_name, scores, loser) => {
    const groups = scores.map(group);
    chooseLoser(groups);
    expect(groups.map((g) => g.isLoser)).toEqual(scores.map((_s, i) => i === loser));
  });

  it('does nothing without groups', () => {
    expect(() => chooseLoser([])).not.toThrow();
  });
});

describe('classic', () => {
  it('two friends with equal scores: the lower floor loses, in floor order', () => {
    const r = game([friend('B', 2, { damage: 100, damageTaken: 100 }), player('x'), friend('A', 1, { damage: 100, damageTaken: 100 })]);
    const o = classic.calculate(r);
    // Each stands alone: the floors decide no grouping, only the tie.
    expect(o).toMatchObject({ friendCount: 2, isRedPacketGame: true, scoreLabel: '综合分', needsFloors: false });
    expect(o.teams.map((t) => [t.name, t.score, t.isLoser])).toEqual([
      ['A', 150, true],
      ['B', 150, false],
    ]);
  });

  it('five friends: floors 1+2, 3 alone doubled, 4+5', () => {
    const r = game([
      friend('p3', 3, { damage: 1000, damageTaken: 501 }),
      friend('p5', 5, { damage: 5000, damageTaken: 0 }),
      friend('p1', 1, { damage: 2000, damageTaken: 1000 }),
      friend('p4', 4, { damage: 100, damageTaken: 100 }),
      friend('p2', 2, { damage: 700, damageTaken: 300 }),
    ]);
    const o = classic.calculate(r);
    expect(o.teams.map((t) => [t.name, t.players.map((p) => p.summonerName), t.score])).toEqual([
      ['p1、p2', ['p1', 'p2'], 2500 + 850],
      ['p3（单人×2）', ['p3'], 2 * 1000 + 501],
      ['p4、p5', ['p4', 'p5'], 150 + 5000],
    ]);
    expect(o.teams.map((t) => t.isLoser)).toEqual([false, true, false]);
  });

  it.each([
    ['team', [['a、b', 3000], ['c、d', 700]]],
    // Everyone alone: highest score first.
    ['solo', [['b', 2000], ['a', 1000], ['d', 400], ['c', 300]]],
    [undefined, [['a、b', 3000], ['c、d', 700]]],
  ] as const)('four friends in mode %s', (mode, expected) => {
    const r = game([
      friend('d', 4, { damage: 400, damageTaken: 0 }),
      friend('a', 1, { damage: 1000, damageTaken: 0 }),
      player('stranger', { floor: 3 }),
      friend('b', 2, { damage: 2000, damageTaken: 0 }),
      friend('c', 3, { damage: 300, damageTaken: 0 }),
    ]);
    const o = classic.calculate(r, mode ? { fourPlayerMode: mode } : {});
    expect(o.teams.map((t) => [t.name, t.score])).toEqual(expected);
    expect(o.friendCount).toBe(4);
    expect(o.needsFloors).toBe(mode !== 'solo');
  });

  it.each([
    [2, false],
    [3, false],
    [5, true],
  ])('with %i friends the floors decide the grouping: %s', (n, needed) => {
    const friends = Array.from({ length: n }, (_, i) => friend(`f${i}`, i + 1));
    expect(classic.calculate(game(friends)).needsFloors).toBe(needed);
  });

  it('alone in score order, the payer still chosen in floor order on a near tie', () => {
    // 250.004 on floor 1 and 250 on floor 2 count as equal: floor 1 pays, and is shown first.
    const r = game([friend('low', 2, { damage: 250, damageTaken: 0 }), friend('first', 1, { damage: 250.004, damageTaken: 0 }), friend('top', 3, { damage: 900, damageTaken: 0 })]);
    const o = classic.calculate(r);
    expect(o.teams.map((t) => [t.name, t.isLoser])).toEqual([
      ['top', false],
      ['first', true],
      ['low', false],
    ]);
  });

  it('keeps the order in players for equal floors and leaves its input unchanged', () => {
    const players = [friend('first', 1), friend('second', 1), friend('third', 0)];
    const r = game(players);
    const copy = structuredClone(r);
    expect(classic.calculate(r).teams.map((t) => t.name)).toEqual(['third', 'first', 'second']);
    expect(r).toEqual(copy);
  });
});

describe('every rule', () => {
  it.each(rules.map((r) => [r.id, r] as const))('%s: fewer than two friends is not a red-envelope game', (_id, rule) => {
    for (const players of [[player('me', { isFriend: true, isMe: true }), player('x')], [player('x')], []]) {
      const o = rule.calculate(game(players));
      expect(o.isRedPacketGame).toBe(false);
      expect(o.teams).toEqual([]);
      expect(o.friendCount).toBe(players.filter((p) => p.isFriend).length);
    }
  });

  it.each([
    ['lowest-damage', '伤害'],
    ['op-score', 'OP 分'],
  ])('%s: one group per friend, highest score first, no floors needed', (id, label) => {
    const r = game([friend('z', 3, { damage: 50 }), player('x'), friend('y', 1, { damage: 10 }), friend('w', 2, { damage: 30 })]);
    const o = ruleById(id).calculate(r);
    expect(o).toMatchObject({ scoreLabel: label, needsFloors: false, friendCount: 3 });
    expect(o.teams.map((t) => t.name)).toEqual(['z', 'w', 'y']);
    expect(o.teams.find((t) => t.isLoser)?.name).toBe('y');
  });

  it('lowest-damage scores damage only', () => {
    const o = lowest.calculate(game([friend('a', 1, { damage: 900, damageTaken: 0 }), friend('b', 2, { damage: 800, damageTaken: 99999 })]));
    expect(o.teams.map((t) => [t.score, t.isLoser])).toEqual([
      [900, false],
      [800, true],
    ]);
  });

  it('equal scores under lowest-damage: the first in players order pays', () => {
    const o = lowest.calculate(game([friend('a', 2, { damage: 100 }), friend('b', 1, { damage: 100 }), friend('c', 3, { damage: 500 })]));
    expect(o.teams.map((t) => [t.name, t.isLoser])).toEqual([
      ['c', false],
      ['a', true],
      ['b', false],
    ]);
  });
});

describe('op-score', () => {
  const zero = { damage: 0, damageTaken: 0, goldEarned: 0, kills: 0, deaths: 0, assists: 0 };

  it.each([
    ['zero damage everywhere: mean 1, ratio 0', { ...zero, kills: 5 }, { ...zero }, 0.5],
    ['many deaths and nothing else: 0, not negative', { ...zero, deaths: 20 }, { ...zero, damage: 100 }, 0],
    ['above 10 is limited to 10', { damage: 10000, damageTaken: 10000, goldEarned: 10000, kills: 30, deaths: 0, assists: 30 }, { ...zero }, 10],
  ])('%s', (_name, a, b, expected) => {
    const o = op.calculate(game([friend('a', 1, a), friend('b', 2, b)]));
    expect(o.teams.find((t) => t.name === 'a')!.score).toBeCloseTo(expected, 10);
  });

  it('uses the means of the whole team, not only the friends', () => {
    // Mean damage over 4 players = 1000; taken and gold means are 0 -> 1, so those terms are the raw values.
    const r = game([
      friend('a', 1, { ...zero, damage: 1000 }),
      player('x', { ...zero, damage: 3000 }),
      player('y', { ...zero }),
      friend('b', 2, { ...zero }),
    ]);
    expect(op.calculate(r).teams.map((t) => t.score)).toEqual([4, 0]);
  });
});

describe('rule lookup and saved settings', () => {
  it.each([
    ['classic', 'classic'],
    ['lowest-damage', 'lowest-damage'],
    ['op-score', 'op-score'],
    ['no-such-rule', 'classic'],
    [null, 'classic'],
    ['Classic', 'classic'],
  ])('ruleById(%s) is %s', (id, expected) => {
    expect(ruleById(id).id).toBe(expected);
  });

  it('lists the rules in display order with their names', () => {
    expect(rules.map((r) => [r.id, r.name])).toEqual([
      ['classic', '红包局经典'],
      ['lowest-damage', '纯伤害最低'],
      ['op-score', 'OP 综合评分'],
    ]);
  });

  function memoryStore(init: Record<string, string> = {}): SettingsStore & { data: Record<string, string> } {
    const data = { ...init };
    return { data, getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v) };
  }

  it.each([
    [{}, { ruleId: 'classic', fourPlayerMode: 'team', stake: 0 }],
    [{ ruleId: 'op-score', '4pMode': 'solo' }, { ruleId: 'op-score', fourPlayerMode: 'solo', stake: 0 }],
    [{ ruleId: 'bogus', '4pMode': 'SOLO' }, { ruleId: 'classic', fourPlayerMode: 'team', stake: 0 }],
  ])('loads %j as %j', (stored, expected) => {
    expect(loadSettings(memoryStore(stored))).toEqual(expected);
  });

  it('saves under "ruleId" and "4pMode", and survives a store that refuses', () => {
    const s = memoryStore();
    saveSetting(s, 'ruleId', 'lowest-damage');
    saveSetting(s, '4pMode', 'solo');
    expect(s.data).toEqual({ ruleId: 'lowest-damage', '4pMode': 'solo' });
    expect(loadSettings(s)).toEqual({ ruleId: 'lowest-damage', fourPlayerMode: 'solo', stake: 0 });

    const broken: SettingsStore = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    expect(loadSettings(broken)).toEqual({ ruleId: 'classic', fourPlayerMode: 'team', stake: 0 });
    expect(() => saveSetting(broken, 'ruleId', 'op-score')).not.toThrow();
    expect(loadSettings(null)).toEqual({ ruleId: 'classic', fourPlayerMode: 'team', stake: 0 });
  });

  it('the settings model starts from the stored choice, tells its listeners and stores each change', () => {
    const s = memoryStore({ ruleId: 'op-score' });
    const model = new SettingsModel(s);
    expect(model.state).toEqual({ ruleId: 'op-score', fourPlayerMode: 'team', stake: 0 });
    const seen: unknown[] = [];
    model.subscribe((st) => seen.push(st));

    model.selectRule('lowest-damage');
    model.selectMode('solo');
    model.selectMode('solo');
    expect(seen).toEqual([
      { ruleId: 'lowest-damage', fourPlayerMode: 'team', stake: 0 },
      { ruleId: 'lowest-damage', fourPlayerMode: 'solo', stake: 0 },
    ]);
    expect(s.data).toEqual({ ruleId: 'lowest-damage', '4pMode': 'solo' });
    expect(new SettingsModel(s).state).toEqual({ ruleId: 'lowest-damage', fourPlayerMode: 'solo', stake: 0 });

    // An id no rule has is the default rule, in the state and in storage alike.
    model.selectRule('no-such-rule');
    expect(model.state.ruleId).toBe('classic');
    expect(s.data.ruleId).toBe('classic');
  });
});
