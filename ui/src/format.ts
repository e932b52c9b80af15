// Number, duration, date and name formatting for the pages.

import { ruleById } from './rules';

const numberFormat = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 0, useGrouping: true });

export function formatNumber(n: number): string {
  // `|| 0` turns -0 into 0 so that -0.4 is not written as "-0".
  return numberFormat.format(Math.round(n) || 0);
}

export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.trunc(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

const DAY_MS = 86400000;
const pad2 = (n: number) => String(n).padStart(2, '0');
const localMidnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

export function formatRelativeDate(timestamp: number, now: number = Date.now()): string {
  const stamp = new Date(timestamp);
  // Rounded because a day across a daylight-saving change is not 24 hours long.
  const days = Math.round((localMidnight(new Date(now)) - localMidnight(stamp)) / DAY_MS);
  const hm = `${pad2(stamp.getHours())}:${pad2(stamp.getMinutes())}`;
  if (days === 0) return `今天 ${hm}`;
  if (days === 1) return `昨天 ${hm}`;
  if (days < 7) return `${days}天前`;
  return `${stamp.getMonth() + 1}/${stamp.getDate()}`;
}

/** "2026-12-14 21:05" in local time: what a picture or a table says, never "今天". */
export function formatDateTime(ms: number): string {
  const d = new Date(ms);
  return `${formatDate(ms)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** "2026-12-14" in local time. */
export function formatDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

const phaseNames: Record<string, string> = {
  None: '大厅',
  Lobby: '房间中',
  Matchmaking: '匹配中',
  ReadyCheck: '确认中',
  ChampSelect: '选英雄中',
  GameStart: '正在进入游戏',
  InProgress: '游戏中',
  WaitingForStats: '结算中',
  EndOfGame: '对局结束',
};

const modeNames: Record<string, string> = {
  ARAM: '大乱斗',
  KIWI: '大乱斗',
  CLASSIC: '匹配/排位',
  URF: '无限火力',
  CHERRY: '斗魂竞技场',
};

const own = (table: Record<string, string>, key: string): string =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key]! : key;

export const phaseName = (phase: string): string => own(phaseNames, phase);
export const gameModeName = (mode: string): string => own(modeNames, mode);

/** The client's own names of its queues, by queue id (get_queue_names). */
export type QueueNames = ReadonlyMap<number, string>;
export const NO_QUEUE_NAMES: QueueNames = new Map();

/**
 * A game's name: the client's name of its queue when the client has named
 * it, else the name of its mode ("匹配/排位" covers ranked and normal alike).
 */
export const gameName = (game: { gameMode: string; queueId?: number }, queues: QueueNames): string =>
  (game.queueId !== undefined && queues.get(game.queueId)) || gameModeName(game.gameMode);

/** A score as its rule shows it: with the rule's decimals, or a rounded grouped integer. */
export const scoreText = (score: number, ruleId: string): string => {
  const decimals = ruleById(ruleId).scoreDecimals;
  return decimals > 0 ? score.toFixed(decimals) : formatNumber(score);
};

/** The result page's notice that this game is missing from the history, or null. */
export function historyNotice(result: { historyError?: unknown }): string | null {
  const reason = result.historyError;
  if (typeof reason !== 'string' || reason === '') return null;
  return `本局结果未能保存到历史记录：${reason}`;
}
