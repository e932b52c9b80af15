// A rating from 0 to 10 over damage, damage taken, gold and KDA, each measured
// against the game's average.

import type { PlayerData } from '../types';
import { outcome, single, type ScoringRule } from './scoring';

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

export const opScoreRule: ScoringRule = {
  id: 'op-score',
  name: 'OP 综合评分',
  description: '模拟 OPGG 评分逻辑：综合伤害、承伤、经济、KDA。分数越低表现越差',
  scoreDecimals: 1,
  usesFourPlayerMode: false,
  calculate: (result) =>
    outcome(result, 'OP 分', () => false, (f) => f.map((p) => single(p, opScore(p, result.players)))),
};
