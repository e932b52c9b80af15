// Who pays is decided once: a game is settled under the rule and the
// four-friend mode chosen when it is recorded, the core stores that verdict
// with the record, and every page shows the stored verdict from then on.

import type { Args, CommandName } from './bridge';
import { stakeOf } from './money';
import { loserGroup, rules, type FourPlayerMode, type RuleOutcome, type ScoreGroup, type ScoringRule } from './rules';
import type { GameResult, PlayerData, Settlement } from './types';

export type CallCommand = (name: CommandName, args?: Args) => Promise<unknown>;

/** The choice in force now: the selected rule, the four-friend mode and each payer's stake (fen). */
export interface Choice {
  ruleId: string;
  fourPlayerMode: FourPlayerMode;
  stake: number;
}

export const MODE_LABELS: Record<FourPlayerMode, string> = { team: '组队 2v2', solo: '个人战' };

const isText = (v: unknown): v is string => typeof v === 'string';

/** A settlement as the core stores it, or null for anything else. */
export function decodeSettlement(v: unknown): Settlement | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (!isText(o.rule) || o.rule === '' || (o.mode !== 'team' && o.mode !== 'solo')) return null;
  if (!Array.isArray(o.payers) || !o.payers.every(isText)) return null;
  if (!Array.isArray(o.groups)) return null;
  for (const g of o.groups as unknown[]) {
    if (!Array.isArray(g) || g.length !== 2 || !isText(g[0]) || typeof g[1] !== 'number' || !Number.isFinite(g[1])) {
      return null;
    }
  }
  const settledAt = typeof o.settledAt === 'number' && Number.isFinite(o.settledAt) ? o.settledAt : 0;
  // The checked lists are kept as read, not copied: the ledger holds one per
  // stored game, and nothing changes a settlement once read.
  // Settled before stakes existed: counted, with no money.
  const stake = stakeOf(o.stake);
  return {
    rule: o.rule,
    mode: o.mode,
    payers: o.payers as string[],
    groups: o.groups as [string, number][],
    settledAt,
    stake,
  };
}

/** The rule of that id, or undefined for one this page does not know. */
export const knownRule = (id: string): ScoringRule | undefined => rules.find((r) => r.id === id);

/** Whether the four-friend mode changes the grouping: with four friends, under a rule that uses it. */
export const modeMatters = (ruleId: string, friendCount: number): boolean =>
  friendCount === 4 && (knownRule(ruleId)?.usesFourPlayerMode ?? false);

const friendCountOf = (result: { players: readonly { isFriend: boolean }[] }): number =>
  result.players.filter((p) => p.isFriend).length;

/** "红包局经典 · 组队 2v2": the rule's name, and the mode where it changed the grouping. */
export function verdictLabel(ruleId: string, mode: FourPlayerMode, friendCount: number): string {
  const name = knownRule(ruleId)?.name ?? ruleId;
  return modeMatters(ruleId, friendCount) ? `${name} · ${MODE_LABELS[mode]}` : name;
}

export const settlementLabel = (s: Settlement, result: { players: readonly { isFriend: boolean }[] }): string =>
  verdictLabel(s.rule, s.mode, friendCountOf(result));

/** What the page sends to be stored: the rule's verdict on the record, groups in display order. */
export function verdictOf(
  result: GameResult,
  rule: ScoringRule,
  mode: FourPlayerMode,
): Omit<Settlement, 'settledAt' | 'stake'> {
  const outcome = rule.calculate(result, { fourPlayerMode: mode });
  const loser = outcome.isRedPacketGame ? loserGroup(outcome) : undefined;
  return {
    rule: rule.id,
    mode,
    payers: loser ? loser.players.map((p) => p.summonerName) : [],
    groups: outcome.teams.map((t) => [t.name, t.score]),
  };
}

/**
 * Stores the verdict of the current choice. The core keeps the first one: an
 * already settled game answers with its stored settlement unless `resettle`.
 */
export async function settleGame(
  call: CallCommand,
  result: GameResult,
  choice: Choice,
  resettle = false,
): Promise<Settlement> {
  const rule = knownRule(choice.ruleId) ?? rules[0]!;
  const args: Args = { gameId: result.gameId, ...verdictOf(result, rule, choice.fourPlayerMode), stake: choice.stake };
  if (resettle) args.resettle = true;
  const reply = (await call('settle_game', args)) as { settlement?: unknown } | null;
  const stored = decodeSettlement(reply?.settlement);
  if (!stored) throw new Error('程序本体的回复无法读取');
  return stored;
}

/** One game's answer in a batch: the stored settlement, or why it was not settled. */
export type BatchAnswer = { gameId: number; settlement: Settlement; changed: boolean } | { gameId: number | null; error: string };

/**
 * Stores the verdicts of many games under one choice with one call: the core
 * reads and writes the history file once for all of them. Each game is judged
 * here with the chosen rule and mode; the answers come in the games' order,
 * a game the core could not settle with its reason.
 */
export async function settleGames(
  call: CallCommand,
  games: readonly GameResult[],
  choice: Choice,
): Promise<BatchAnswer[]> {
  const rule = knownRule(choice.ruleId) ?? rules[0]!;
  const list = games.map((g) => ({ gameId: g.gameId, ...verdictOf(g, rule, choice.fourPlayerMode), stake: choice.stake }));
  const reply = (await call('settle_games', { games: list })) as { results?: unknown } | null;
  const results = reply?.results;
  if (!Array.isArray(results) || results.length !== games.length) throw new Error('程序本体的回复无法读取');
  return results.map((r: unknown, i): BatchAnswer => {
    const o = (typeof r === 'object' && r !== null ? r : {}) as Record<string, unknown>;
    const settlement = decodeSettlement(o.settlement);
    if (settlement) return { gameId: games[i]!.gameId, settlement, changed: o.changed === true };
    return { gameId: games[i]!.gameId, error: isText(o.error) && o.error !== '' ? o.error : '程序本体的回复无法读取' };
  });
}

/**
 * A game just recorded (the end of a game, or "上一局"): settled under the
 * choice in force now unless it already is. A game whose save failed is
 * settled too: the core keeps it, with its settlement, until the history file
 * takes it. When settling fails the record is shown as it is, judged under the
 * current choice.
 */
export async function settleRecorded(call: CallCommand, result: GameResult, choice: Choice): Promise<GameResult> {
  if (!result || result.settlement) return result;
  try {
    return { ...result, settlement: await settleGame(call, result, choice) };
  } catch {
    return result;
  }
}

/** The verdict a page shows: the stored one, or the current choice's for an unsettled game. */
export interface ShownVerdict {
  ruleId: string;
  ruleName: string;
  /** The score note: the rule's own text. */
  note: string;
  mode: FourPlayerMode;
  outcome: RuleOutcome;
  payers: string[];
  settlement: Settlement | null;
}

const noteOf = (rule: ScoringRule | undefined): string => (!rule ? '' : (rule.scoreNote ?? rule.description));

/** The friends a stored group name stands for: "甲、乙" or "丙（单人×2）". */
function playersNamed(name: string, friends: readonly PlayerData[]): PlayerData[] {
  const out: PlayerData[] = [];
  for (const part of name.replace(/（单人×2）$/, '').split('、')) {
    const p = friends.find((f) => f.summonerName === part && !out.includes(f));
    if (p) out.push(p);
  }
  return out;
}

const sameNames = (players: readonly PlayerData[], names: readonly string[]): boolean =>
  players.length === names.length &&
  [...players.map((p) => p.summonerName)].sort().join('\n') === [...names].sort().join('\n');

/**
 * The stored verdict laid out for the page: the stored groups in their stored
 * order with their stored scores, the stored payers; the players of each group
 * come from the record. Nothing is judged again, so a later change of a rule
 * cannot change what a settled game says.
 */
export function settledOutcome(result: GameResult, s: Settlement): RuleOutcome {
  const rule = knownRule(s.rule);
  const base = rule?.calculate(result, { fourPlayerMode: s.mode });
  const friends = result.players.filter((p) => p.isFriend);
  const teams: ScoreGroup[] = s.groups.map(([name, score]) => ({
    name,
    score,
    players: base?.teams.find((t) => t.name === name)?.players ?? playersNamed(name, friends),
    isLoser: false,
  }));
  const loser = s.payers.length > 0 ? teams.find((t) => sameNames(t.players, s.payers)) : undefined;
  if (loser) loser.isLoser = true;
  return {
    teams,
    friendCount: friends.length,
    isRedPacketGame: teams.length > 0,
    scoreLabel: base?.scoreLabel ?? '分',
    needsFloors: base?.needsFloors ?? false,
  };
}

/** What the page shows for this record under this choice. */
export function shownVerdict(result: GameResult, choice: Choice): ShownVerdict {
  const s = result.settlement ?? null;
  if (s) {
    const rule = knownRule(s.rule);
    return {
      ruleId: s.rule,
      ruleName: rule?.name ?? s.rule,
      note: noteOf(rule),
      mode: s.mode,
      outcome: settledOutcome(result, s),
      payers: s.payers,
      settlement: s,
    };
  }
  const rule = knownRule(choice.ruleId) ?? rules[0]!;
  const outcome = rule.calculate(result, { fourPlayerMode: choice.fourPlayerMode });
  const loser = loserGroup(outcome);
  return {
    ruleId: rule.id,
    ruleName: rule.name,
    note: noteOf(rule),
    mode: choice.fourPlayerMode,
    outcome,
    payers: loser ? loser.players.map((p) => p.summonerName) : [],
    settlement: null,
  };
}

/** The payers as one line: "甲、乙", or a plain word when nobody pays. */
export const payersText = (payers: readonly string[]): string => (payers.length > 0 ? payers.join('、') : '不算红包局');
