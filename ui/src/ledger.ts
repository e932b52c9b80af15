// The ledger: who paid how often over a period, from the stored games. The
// loser of every game is decided by the scoring rules themselves (rules.ts),
// exactly as on the result page.

import { loserGroup, loserName, type RuleOutcome, type ScoreOptions, type ScoringRule } from './rules';
import type { GameResult, PlayerData } from './types';

/** A player as get_history_games sends it: the result's fields without the champion. */
export type LedgerPlayer = Omit<PlayerData, 'championId'>;

export interface LedgerGame {
  gameId: number;
  gameMode: string;
  gameDuration: number;
  timestamp: number;
  players: LedgerPlayer[];
}

/** The stored games: how many there are in all, and those of the range, newest first. */
export interface HistoryGames {
  stored: number;
  games: LedgerGame[];
}

/**
 * get_history_games sends each game as an array, a few megabytes less for
 * years of games: [gameId, gameMode, gameDuration, timestamp, players], a
 * player [summonerName, damage, damageTaken, goldEarned, kills, deaths,
 * assists, floor, flags] with flags 1 friend, 2 the user.
 */
export function decodeHistoryGames(reply: unknown): HistoryGames {
  const o = (reply ?? {}) as { stored?: unknown; games?: unknown };
  const rows = Array.isArray(o.games) ? (o.games as unknown[][]) : [];
  const num = (v: unknown) => (typeof v === 'number' ? v : 0);
  const games = rows.map((g): LedgerGame => ({
    gameId: num(g[0]),
    gameMode: typeof g[1] === 'string' ? g[1] : '',
    gameDuration: num(g[2]),
    timestamp: num(g[3]),
    players: (Array.isArray(g[4]) ? (g[4] as unknown[][]) : []).map((p) => ({
      summonerName: typeof p[0] === 'string' ? p[0] : '',
      damage: num(p[1]),
      damageTaken: num(p[2]),
      goldEarned: num(p[3]),
      kills: num(p[4]),
      deaths: num(p[5]),
      assists: num(p[6]),
      floor: num(p[7]),
      isFriend: (num(p[8]) & 1) !== 0,
      isMe: (num(p[8]) & 2) !== 0,
    })),
  }));
  return { stored: num(o.stored), games };
}

export type Period = 'week' | 'month' | 'all';

export const periods: readonly { id: Period; label: string }[] = [
  { id: 'week', label: '本周' },
  { id: 'month', label: '本月' },
  { id: 'all', label: '全部' },
];

export const periodLabel = (p: Period): string => periods.find((x) => x.id === p)!.label;

/** Both ends are exact in a JSON integer and in a double. */
export const ALL_TIME = { from: -Number.MAX_SAFE_INTEGER, to: Number.MAX_SAFE_INTEGER };

/**
 * The period around `now` as [from, to) in epoch ms, in the machine's local
 * calendar: a week starts on Monday 00:00. Built from calendar fields, not by
 * adding 24-hour days, so a daylight-saving change inside the period is no matter.
 */
export function periodRange(period: Period, now: number): { from: number; to: number } {
  const d = new Date(now);
  const y = d.getFullYear();
  const m = d.getMonth();
  if (period === 'week') {
    const monday = d.getDate() - ((d.getDay() + 6) % 7);
    return { from: new Date(y, m, monday).getTime(), to: new Date(y, m, monday + 7).getTime() };
  }
  if (period === 'month') return { from: new Date(y, m, 1).getTime(), to: new Date(y, m + 1, 1).getTime() };
  return { ...ALL_TIME };
}

/** One counted game: its rule outcome and who was in it and who paid, by name as stored. */
export interface Verdict {
  game: LedgerGame;
  outcome: RuleOutcome;
  friends: LedgerPlayer[];
  payers: ReadonlySet<string>;
  loser: string;
}

/** Judges each game under the rule; games that are not red-envelope games count nowhere. */
export function judgeGames(games: readonly LedgerGame[], rule: ScoringRule, options: ScoreOptions): Verdict[] {
  const out: Verdict[] = [];
  for (const game of games) {
    // The rules read neither the champion nor the floor accuracy.
    const outcome = rule.calculate(game as unknown as GameResult, options);
    if (!outcome.isRedPacketGame) continue;
    const losers = loserGroup(outcome);
    out.push({
      game,
      outcome,
      friends: game.players.filter((p) => p.isFriend),
      payers: new Set(losers ? losers.players.map((p) => p.summonerName) : []),
      loser: losers ? loserName(losers) : '',
    });
  }
  return out;
}

export interface LedgerRow {
  name: string;
  isMe: boolean;
  games: number;
  paid: number;
  last: number;
}

const collator = new Intl.Collator('zh-CN');

/** Most paid first, then by name. A renamed friend is two rows: names as stored. */
export function tally(verdicts: readonly Verdict[]): LedgerRow[] {
  const rows = new Map<string, LedgerRow>();
  for (const v of verdicts) {
    const seen = new Set<string>();
    for (const p of v.friends) {
      if (seen.has(p.summonerName)) continue;
      seen.add(p.summonerName);
      let row = rows.get(p.summonerName);
      if (!row) {
        row = { name: p.summonerName, isMe: false, games: 0, paid: 0, last: v.game.timestamp };
        rows.set(p.summonerName, row);
      }
      row.isMe ||= p.isMe;
      row.games += 1;
      if (v.payers.has(p.summonerName)) row.paid += 1;
      row.last = Math.max(row.last, v.game.timestamp);
    }
  }
  return [...rows.values()].sort((a, b) => b.paid - a.paid || collator.compare(a.name, b.name));
}

/** The counted games with that friend, in the order given (newest first). */
export const gamesWith = (verdicts: readonly Verdict[], name: string): Verdict[] =>
  verdicts.filter((v) => v.friends.some((p) => p.summonerName === name));

/** The score of the group the player is in under the rule; undefined when not in the game. */
export function groupScoreOf(v: Verdict, name: string): number | undefined {
  return v.outcome.teams.find((t) => t.players.some((p) => p.summonerName === name))?.score;
}
