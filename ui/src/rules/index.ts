// Scoring rules: who sends the red envelope. Pure functions over a GameResult,
// one file per rule; a new rule is its file and one entry in the list below.

import { classic } from './classic';
import { lowestDamage } from './lowest-damage';
import { opScoreRule } from './op-score';
import type { RuleOutcome, ScoreGroup, ScoringRule } from './scoring';

export { baseScore } from './classic';
export { opScore } from './op-score';
export {
  chooseLoser,
  LOSER_TOLERANCE,
  rankSingles,
  type FourPlayerMode,
  type RuleOutcome,
  type ScoreGroup,
  type ScoreOptions,
  type ScoringRule,
} from './scoring';

/** In display order; the first is the default. */
export const rules: readonly ScoringRule[] = [classic, lowestDamage, opScoreRule];

export const DEFAULT_RULE_ID = classic.id;

export function ruleById(id: string | null | undefined): ScoringRule {
  return rules.find((r) => r.id === id) ?? rules[0]!;
}

/** The loser group, if any: the first group marked as losing. */
export const loserGroup = (o: RuleOutcome | null): ScoreGroup | undefined => o?.teams.find((t) => t.isLoser);

export const loserName = (g: ScoreGroup): string => g.players.map((p) => p.summonerName).join('、');
