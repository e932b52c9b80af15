// The plainest rule: the friend with the least damage to champions pays.

import { outcome, single, type ScoringRule } from './scoring';

export const lowestDamage: ScoringRule = {
  id: 'lowest-damage',
  name: '纯伤害最低',
  description: '谁对英雄输出最低谁发红包，无分组',
  scoreDecimals: 0,
  usesFourPlayerMode: false,
  calculate: (result) => outcome(result, '伤害', () => false, (f) => f.map((p) => single(p, p.damage))),
};
