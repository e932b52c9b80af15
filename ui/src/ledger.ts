// The ledger: who paid how often over a period, from the stored games. Each
// game counts with the verdict stored when it was settled, never judged again
// under today's choice; games without one are listed apart as unsettled.

import { formatDate } from './format';
import { splitStake } from './money';
import { type FourPlayerMode, type ScoreOptions, type ScoringRule } from './rules';
import { decodeSettlement, knownRule, MODE_LABELS, modeMatters, settledOutcome, verdictLabel, verdictOf, type Choice } from './settle';
import type { GameResult, PlayerData, Settlement } from './types';

/** A player as get_history_games sends it: the result's fields without the champion. */
export type LedgerPlayer = Omit<PlayerData, 'championId'>;

export interface LedgerGame {
  gameId: number;
  gameMode: string;
  gameDuration: number;
  timestamp: number;
  players: LedgerPlayer[];
  /**
   * The stored verdict; null for a game stored without one; undefined when
   * the reply carries no verdicts at all (a core that does not keep them).
   */
  settlement?: Settlement | null;
  /** The client's queue of the game; absent in records made before it was kept. */
  queueId?: number;
}

/** The stored games: how many there are in all, and those of the range, newest first. */
export interface HistoryGames {
  stored: number;
  games: LedgerGame[];
  /** What tells this content of the history file apart ('' when the core could not tell). */
  version: string;
}

/** A friend in a counted game, as the table needs it. */
export interface FriendRef {
  summonerName: string;
  isMe: boolean;
}

const num = (v: unknown) => (typeof v === 'number' ? v : 0);

/**
 * Where each field stands in get_history_games' rows: the records' fields in
 * the core's order, less those the ledger never shows, the flag fields packed
 * into one number where the first of them stands. The core's tests compare
 * these tables with its field lists.
 */
export const GAME_COLUMNS = {
  gameId: 0,
  gameMode: 1,
  gameDuration: 2,
  timestamp: 3,
  players: 4,
  settlement: 5,
  queueId: 6,
} as const;
export const PLAYER_COLUMNS = {
  summonerName: 0,
  damage: 1,
  damageTaken: 2,
  goldEarned: 3,
  kills: 4,
  deaths: 5,
  assists: 6,
  floor: 7,
  flags: 8,
} as const;
export const PLAYER_FLAGS = { isFriend: 1, isMe: 2 } as const;

const G = GAME_COLUMNS;
const P = PLAYER_COLUMNS;
const FRIEND = PLAYER_FLAGS.isFriend;
const ME = PLAYER_FLAGS.isMe;

/**
 * A game as get_history_games sends it. Years of games are tens of thousands
 * of players: the table needs only the friends' names and the verdict, so a
 * player's figures are read from the array when first asked for (a friend's
 * games, the export), not for every game on every open.
 */
class StoredGame implements LedgerGame {
  readonly gameId: number;
  readonly gameMode: string;
  readonly gameDuration: number;
  readonly timestamp: number;
  readonly settlement?: Settlement | null;
  readonly queueId?: number;
  private decoded: LedgerPlayer[] | null = null;

  private readonly rows: unknown[][];

  constructor(rows: unknown[][], g: unknown[]) {
    this.gameId = num(g[G.gameId]);
    const mode = g[G.gameMode];
    this.gameMode = typeof mode === 'string' ? mode : '';
    this.gameDuration = num(g[G.gameDuration]);
    this.timestamp = num(g[G.timestamp]);
    if (g.length > G.settlement) this.settlement = decodeSettlement(g[G.settlement]);
    const queue = g[G.queueId];
    if (typeof queue === 'number' && Number.isSafeInteger(queue)) this.queueId = queue;
    // A settled game is never judged here again: only its friends are kept,
    // the rest of the team is not held in memory for years of games. The
    // core sends a settled game's friends alone, so this copies nothing.
    this.rows = this.settlement && !rows.every(isFriendRow) ? rows.filter(isFriendRow) : rows;
  }

  get players(): LedgerPlayer[] {
    this.decoded ??= this.rows.map((p) => ({
      summonerName: nameOf(p),
      damage: num(p[P.damage]),
      damageTaken: num(p[P.damageTaken]),
      goldEarned: num(p[P.goldEarned]),
      kills: num(p[P.kills]),
      deaths: num(p[P.deaths]),
      assists: num(p[P.assists]),
      floor: num(p[P.floor]),
      isFriend: (num(p[P.flags]) & FRIEND) !== 0,
      isMe: (num(p[P.flags]) & ME) !== 0,
    }));
    return this.decoded;
  }

  friends(): FriendRef[] {
    const out: FriendRef[] = [];
    for (const p of this.rows) {
      const flags = num(p[P.flags]);
      if (flags & FRIEND) out.push({ summonerName: nameOf(p), isMe: (flags & ME) !== 0 });
    }
    return out;
  }
}

const isFriendRow = (p: unknown[]): boolean => (num(p[P.flags]) & FRIEND) !== 0;
const nameOf = (p: unknown[]): string => {
  const name = p[P.summonerName];
  return typeof name === 'string' ? name : '';
};

/** The list itself when every item is an array (as the core sends it), else the arrays in it. */
const arraysIn = (list: unknown[]): unknown[][] =>
  list.every(Array.isArray) ? (list as unknown[][]) : list.filter((p): p is unknown[] => Array.isArray(p));

/** The friends of a game: read straight from the reply's arrays where the game came from one. */
export const friendsOf = (game: LedgerGame): FriendRef[] =>
  game instanceof StoredGame ? game.friends() : game.players.filter((p) => p.isFriend);

/**
 * get_history_games sends each game as an array, a few megabytes less for
 * years of games (see GAME_COLUMNS and PLAYER_COLUMNS), the settlement null
 * for a game without one; a settled game carries its friends alone.
 */
export function decodeHistoryGames(reply: unknown): HistoryGames {
  const o = (reply ?? {}) as { stored?: unknown; games?: unknown; version?: unknown };
  const rows = Array.isArray(o.games) ? (o.games as unknown[]) : [];
  const games: LedgerGame[] = [];
  for (const g of rows) {
    if (!Array.isArray(g)) continue;
    const list = g[G.players];
    const players = Array.isArray(list) ? arraysIn(list as unknown[]) : [];
    games.push(new StoredGame(players, g));
  }
  return { stored: num(o.stored), games, version: typeof o.version === 'string' ? o.version : '' };
}

/** The core's answer that the history file is still the one of `version`. */
export const isUnchanged = (reply: unknown, version: string): boolean =>
  version !== '' &&
  !!reply &&
  (reply as { unchanged?: unknown }).unchanged === true &&
  (reply as { version?: unknown }).version === version;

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

/** One counted game: its verdict, who was in it and who paid, by name as stored. */
export interface Verdict {
  game: LedgerGame;
  settlement: Settlement;
  friends: FriendRef[];
  /** A handful of names: an array reads faster than a set at this size. */
  payers: readonly string[];
  loser: string;
}

function verdict(game: LedgerGame, settlement: Settlement): Verdict | null {
  // Not a red-envelope game: it counts nowhere.
  if (settlement.groups.length === 0) return null;
  return {
    game,
    settlement,
    friends: friendsOf(game),
    payers: settlement.payers,
    loser: settlement.payers.join('、'),
  };
}

export const paid = (v: Verdict, name: string): boolean => v.payers.includes(name);

/** Judges each game under the rule now; for games stored without verdicts by a core that keeps none. */
export function judgeGames(games: readonly LedgerGame[], rule: ScoringRule, options: ScoreOptions): Verdict[] {
  const mode = options.fourPlayerMode === 'solo' ? 'solo' : 'team';
  const out: Verdict[] = [];
  for (const game of games) {
    // The rules read neither the champion nor the floor accuracy.
    const v = verdict(game, { ...verdictOf(game as unknown as GameResult, rule, mode), settledAt: 0, stake: 0 });
    if (v) out.push(v);
  }
  return out;
}

export interface Counted {
  verdicts: Verdict[];
  /** Red-envelope candidates (two friends or more) stored without a verdict, newest first. */
  unsettled: LedgerGame[];
}

const withFriends = (game: LedgerGame): boolean => friendsOf(game).length >= 2;

/**
 * The ledger's games: each settled game with its stored verdict. Only when
 * the core sends no verdicts at all are the games judged under the current
 * choice, as the ledger always did before games were settled.
 */
export function countGames(games: readonly LedgerGame[], choice: Choice, rule: ScoringRule): Counted {
  const verdicts: Verdict[] = [];
  const unsettled: LedgerGame[] = [];
  const legacy: LedgerGame[] = [];
  for (const game of games) {
    if (game.settlement === undefined) legacy.push(game);
    else if (game.settlement === null) {
      if (withFriends(game)) unsettled.push(game);
    } else {
      const v = verdict(game, game.settlement);
      if (v) verdicts.push(v);
    }
  }
  if (legacy.length > 0) {
    verdicts.push(...judgeGames(legacy, rule, { fourPlayerMode: choice.fourPlayerMode }));
    verdicts.sort((a, b) => b.game.timestamp - a.game.timestamp);
  }
  return { verdicts, unsettled };
}

/** A verdict's rule, with the mode where it changed the grouping. */
export const verdictRuleLabel = (v: Verdict): string =>
  verdictLabel(v.settlement.rule, v.settlement.mode, v.friends.length);

/**
 * The rules the counted games were settled under, as one text: the rule they
 * share with the modes of the games where the mode decided the groups, or a
 * word that they differ (each game's is in the table).
 */
export function rulesLabel(verdicts: readonly Verdict[]): string {
  let rule: string | null = null;
  const modes = new Set<FourPlayerMode>();
  for (const v of verdicts) {
    const s = v.settlement;
    if (rule === null) rule = s.rule;
    else if (rule !== s.rule) return '各局按结算时的规则';
    if (modeMatters(s.rule, v.friends.length)) modes.add(s.mode);
  }
  if (rule === null) return '';
  const name = knownRule(rule)?.name ?? rule;
  const shown = (['team', 'solo'] as const).filter((m) => modes.has(m)).map((m) => MODE_LABELS[m]);
  return shown.length > 0 ? `${name} · ${shown.join(' / ')}` : name;
}

/** The period's first and last day, as "2026-12-14" texts; for all games, those of the oldest and newest game. */
export function periodDates(
  period: Period,
  now: number,
  verdicts: readonly Verdict[],
): { from: string; to: string } | null {
  if (period !== 'all') {
    const r = periodRange(period, now);
    return { from: formatDate(r.from), to: formatDate(r.to - 1) };
  }
  if (verdicts.length === 0) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of verdicts) {
    lo = Math.min(lo, v.game.timestamp);
    hi = Math.max(hi, v.game.timestamp);
  }
  return { from: formatDate(lo), to: formatDate(hi) };
}

export interface LedgerRow {
  name: string;
  isMe: boolean;
  games: number;
  paid: number;
  /** What the friend put in over the games paid, in fen: the stake of each such game. */
  amount: number;
  last: number;
}

const collator = new Intl.Collator('zh-CN');

/** Most paid first, then by name. A renamed friend is two rows: names as stored. */
export function tally(verdicts: readonly Verdict[]): LedgerRow[] {
  const rows = new Map<string, LedgerRow>();
  for (const v of verdicts) {
    const { friends, payers } = v;
    const ts = v.game.timestamp;
    for (let i = 0; i < friends.length; i++) {
      const p = friends[i]!;
      const name = p.summonerName;
      // A name twice in one game counts once.
      let twice = false;
      for (let j = 0; j < i; j++) if (friends[j]!.summonerName === name) twice = true;
      if (twice) continue;
      let row = rows.get(name);
      if (!row) {
        row = { name, isMe: false, games: 0, paid: 0, amount: 0, last: ts };
        rows.set(name, row);
      }
      if (p.isMe) row.isMe = true;
      row.games += 1;
      if (payers.includes(name)) {
        row.paid += 1;
        row.amount += v.settlement.stake;
      }
      if (ts > row.last) row.last = ts;
    }
  }
  return [...rows.values()].sort((a, b) => b.paid - a.paid || collator.compare(a.name, b.name));
}

/** Whether money was at stake in any of the games: the amounts are shown only then. */
export const anyStake = (verdicts: readonly Verdict[]): boolean => verdicts.some((v) => v.settlement.stake > 0);

export interface NetRow {
  name: string;
  isMe: boolean;
  /** Fen received from the other payers' stakes. */
  received: number;
  /** Fen put in as a payer. */
  paid: number;
  /** received − paid. */
  net: number;
}

/**
 * Who is up and who is down in money: each payer's stake is shared equally
 * by the game's other friends (payers of the same game included), the odd fen
 * as splitStake places them. A convention only; the counts are the record.
 * A stake with nobody to share it (a payer alone among the friends) moves
 * nothing. Most owed first, then by name; the nets add up to 0.
 */
export function netTally(verdicts: readonly Verdict[]): NetRow[] {
  const rows = new Map<string, NetRow>();
  const row = (name: string): NetRow => {
    let r = rows.get(name);
    if (!r) {
      r = { name, isMe: false, received: 0, paid: 0, net: 0 };
      rows.set(name, r);
    }
    return r;
  };
  for (const v of verdicts) {
    const names: string[] = [];
    for (const f of v.friends) {
      if (!names.includes(f.summonerName)) names.push(f.summonerName);
      if (f.isMe) row(f.summonerName).isMe = true;
    }
    for (const name of names) row(name);
    const stake = v.settlement.stake;
    if (stake <= 0) continue;
    const seen: string[] = [];
    for (const payer of v.payers) {
      if (seen.includes(payer)) continue;
      seen.push(payer);
      const others = names.filter((n) => n !== payer);
      if (others.length === 0) continue;
      row(payer).paid += stake;
      for (const [name, share] of splitStake(stake, others, v.game.gameId)) row(name).received += share;
    }
  }
  const out = [...rows.values()];
  for (const r of out) r.net = r.received - r.paid;
  return out.sort((a, b) => b.net - a.net || collator.compare(a.name, b.name));
}

/** The counted games with that friend, in the order given (newest first). */
export const gamesWith = (verdicts: readonly Verdict[], name: string): Verdict[] =>
  verdicts.filter((v) => v.friends.some((p) => p.summonerName === name));

/** The stored score of the group the player was in; undefined when not in the game. */
export function groupScoreOf(v: Verdict, name: string): number | undefined {
  // Laid out only for the export: the table itself needs the payers alone.
  const outcome = settledOutcome(v.game as unknown as GameResult, v.settlement);
  return outcome.teams.find((t) => t.players.some((p) => p.summonerName === name))?.score;
}


const DAY_MS = 86400000;

/**
 * The payers of the listed games that are stored with a verdict, by gameId.
 * The list's times come from the client; a day on either side covers a
 * stored time that differs from them.
 */
export async function payersByGame(
  call: (name: 'get_history_games', args: { from: number; to: number }) => Promise<unknown>,
  list: readonly { gameId: number; timestamp: number }[],
): Promise<Map<number, string[]>> {
  const out = new Map<number, string[]>();
  if (list.length === 0) return out;
  const times = list.map((m) => m.timestamp);
  const from = Math.min(...times) - DAY_MS;
  const to = Math.max(...times) + DAY_MS;
  const wanted = new Set(list.map((m) => m.gameId));
  for (const game of decodeHistoryGames(await call('get_history_games', { from, to })).games) {
    const s = game.settlement;
    if (s && s.payers.length > 0 && wanted.has(game.gameId)) out.set(game.gameId, s.payers);
  }
  return out;
}
