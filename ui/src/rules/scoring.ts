// What every scoring rule shares: its shape, the outcome it gives, and the
// frame that groups the friends and picks the loser.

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

/**
 * A rule is known by its id everywhere (settings, stored verdicts, the page's
 * choices); its name and labels are only what the user reads.
 */
export interface ScoringRule {
  id: string;
  name: string;
  description: string;
  /** The line under the ranking; the description when absent. */
  scoreNote?: string;
  /** Decimals a score is shown with. */
  scoreDecimals: number;
  /** The four-friend mode (2v2 or each alone) changes the grouping under this rule. */
  usesFourPlayerMode: boolean;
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

export const friendsOf = (result: GameResult): PlayerData[] => result.players.filter((p) => p.isFriend);

export const single = (p: PlayerData, score: number, suffix = ''): ScoreGroup => ({
  name: p.summonerName + suffix,
  players: [p],
  score,
  isLoser: false,
});

export const pair = (a: PlayerData, b: PlayerData, score: (p: PlayerData) => number): ScoreGroup => ({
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
export function outcome(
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
