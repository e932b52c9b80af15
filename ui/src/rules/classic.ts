// The default rule: damage plus half the damage taken, the friends grouped by
// the floors they picked their champions from.

import type { PlayerData } from '../types';
import { outcome, pair, single, type FourPlayerMode, type ScoreGroup, type ScoringRule } from './scoring';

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

export const classic: ScoringRule = {
  id: 'classic',
  name: '红包局经典',
  description: '输出+承伤/2，按选英雄楼层分组。2-3人每人单独；4人前2后2；5人1+2楼/3楼(×2补偿)/4+5楼',
  scoreNote: '综合分 = 伤害 + 承伤 ÷ 2；按分组汇总',
  scoreDecimals: 0,
  usesFourPlayerMode: true,
  calculate: (result, options) => {
    const mode = options?.fourPlayerMode === 'solo' ? 'solo' : 'team';
    // Floors pair the friends only with five, or with four in 2v2.
    const floorsGroup = (n: number) => n === 5 || (n === 4 && mode === 'team');
    return outcome(result, '综合分', floorsGroup, (f) => classicGroups(f, mode));
  },
};
