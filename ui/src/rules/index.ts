// Scoring rules: who sends the red envelope. Pure functions over a GameResult.

import type { GameResult, PlayerData } from '../types';

export type FourPlayerMode = 'team' | 'solo';

export interface ScoreOptions {
  fourPlayerMode?: FourPlayerMode;
}

export interface ScoreGroup {
  name: string;
  players: PlayerData[];
  score: number;
  isLoser: boolean;
}

export interface RuleOutcome {
  teams: ScoreGroup[];
  friendCount: number;
  isRedPacketGame: boolean;
  scoreLabel: string;
  needsFloors: boolean;
}

export interface ScoringRule {
  id: string;
  name: string;
  description: string;
  calculate(result: GameResult, options?: ScoreOptions): RuleOutcome;
}

/** Scores closer than this to the lowest count as equal; the first such group loses. */
export const LOSER_TOLERANCE = 0.01;

export function chooseLoser(groups: ScoreGroup[]): void {
  if (groups.length === 0) return;
  const lowest = Math.min(...groups.map((g) => g.score));
  const loser = groups.find((g) => Math.abs(g.score - lowest) < LOSER_TOLERANCE);
  if (loser) loser.isLoser = true;
}

const friendsOf = (result: GameResult): PlayerData[] => result.players.filter((p) => p.isFriend);

const single = (p: PlayerData, score: number, suffix = ''): ScoreGroup => ({
  name: p.summonerName + suffix,
  players: [p],
  score,
  isLoser: false,
});

const pair = (a: PlayerData, b: PlayerData, score: (p: PlayerData) => number): ScoreGroup => ({
  name: `${a.summonerName}、${b.summonerName}`,
  players: [a, b],
  score: score(a) + score(b),
  isLoser: false,
});

/**
 * Where every friend stands alone the groups read as a ranking, highest score
 * first. The loser is chosen before, in the rule's own order, so that equal
 * scores are decided exactly as the rule says; the sort is stable.
 */
export function rankSingles(teams: ScoreGroup[]): ScoreGroup[] {
  if (!teams.every((t) => t.players.length === 1)) return teams;
  return [...teams].sort((a, b) => b.score - a.score);
}

/**
 * Shared frame: fewer than two friends is not a red-envelope game.
 * `needsFloors` says whether the floors decide this game's grouping.
 */
function outcome(
  result: GameResult,
  scoreLabel: string,
  needsFloors: (friendCount: number) => boolean,
  group: (friends: PlayerData[]) => ScoreGroup[],
): RuleOutcome {
  const friends = friendsOf(result);
  const friendCount = friends.length;
  const floors = needsFloors(friendCount);
  if (friendCount < 2) {
    return { teams: [], friendCount, isRedPacketGame: false, scoreLabel, needsFloors: floors };
  }
  const teams = group(friends);
  chooseLoser(teams);
  return { teams: rankSingles(teams), friendCount, isRedPacketGame: true, scoreLabel, needsFloors: floors };
}

export const baseScore = (p: PlayerData): number => p.damage + p.damageTaken / 2;

function classicGroups(friends: PlayerData[], mode: FourPlayerMode): ScoreGroup[] {
  // Array.prototype.sort is stable, so equal floors keep their order in players.
  const s = [...friends].sort((a, b) => a.floor - b.floor);
  if (s.length === 4 && mode === 'team') {
    return [pair(s[0]!, s[1]!, baseScore), pair(s[2]!, s[3]!, baseScore)];
  }
  if (s.length === 5) {
    return [
      pair(s[0]!, s[1]!, baseScore),
      single(s[2]!, 2 * baseScore(s[2]!), '（单人×2）'),
      pair(s[3]!, s[4]!, baseScore),
    ];
  }
  return s.map((p) => single(p, baseScore(p)));
}

const mean = (players: PlayerData[], f: (p: PlayerData) => number): number => {
  if (players.length === 0) return 1;
  const m = players.reduce((sum, p) => sum + f(p), 0) / players.length;
  return m === 0 || !Number.isFinite(m) ? 1 : m;
};

export function opScore(p: PlayerData, all: PlayerData[]): number {
  const u = p.damage / mean(all, (x) => x.damage);
  const d = p.damageTaken / mean(all, (x) => x.damageTaken);
  const h = p.goldEarned / mean(all, (x) => x.goldEarned);
  const q = (p.kills * 1 + p.assists * 0.7 - p.deaths * 0.8) / 10;
  const raw = 4 * u + 2 * d + 2 * h + q;
  return Math.min(10, Math.max(0, raw));
}

export const rules: readonly ScoringRule[] = [
  {
    id: 'classic',
    name: '红包局经典',
    description: '输出+承伤/2，按选英雄楼层分组。2-3人每人单独；4人前2后2；5人1+2楼/3楼(×2补偿)/4+5楼',
    calculate: (result, options) => {
      const mode = options?.fourPlayerMode === 'solo' ? 'solo' : 'team';
      // Floors pair the friends only with five, or with four in 2v2.
      const floorsGroup = (n: number) => n === 5 || (n === 4 && mode === 'team');
      return outcome(result, '综合分', floorsGroup, (f) => classicGroups(f, mode));
    },
  },
  {
    id: 'lowest-damage',
    name: '纯伤害最低',
    description: '谁对英雄输出最低谁发红包，无分组',
    calculate: (result) => outcome(result, '伤害', () => false, (f) => f.map((p) => single(p, p.damage))),
  },
  {
    id: 'op-score',
    name: 'OP 综合评分',
    description: '模拟 OPGG 评分逻辑：综合伤害、承伤、经济、KDA。分数越低表现越差',
    calculate: (result) =>
      outcome(result, 'OP 分', () => false, (f) => f.map((p) => single(p, opScore(p, result.players)))),
  },
];

export function ruleById(id: string | null | undefined): ScoringRule {
  return rules.find((r) => r.id === id) ?? rules[0]!;
}

/** The loser group, if any: the first group marked as losing. */
export const loserGroup = (o: RuleOutcome | null): ScoreGroup | undefined => o?.teams.find((t) => t.isLoser);

export const loserName = (g: ScoreGroup): string => g.players.map((p) => p.summonerName).join('、');
