// The ledger as a spreadsheet: RFC 4180 text (CRLF lines, fields quoted when
// they hold a comma, a quote or a line break, quotes doubled), UTF-8 with a
// byte-order mark so that spreadsheet programs read the Chinese names right.

import { formatDateTime, formatDuration, gameName, NO_QUEUE_NAMES, type QueueNames } from './format';
import { groupScoreOf, verdictRuleLabel, type LedgerRow, type Verdict } from './ledger';
import { yuanText } from './money';
import { ruleById } from './rules';

export const BOM = '\uFEFF';

export const csvDateTime = formatDateTime;

/**
 * One field. Names are other people's text: one starting like a formula gets a
 * leading apostrophe, so a spreadsheet shows it instead of running it.
 */
export function csvField(text: string, isName = false): string {
  const safe = isName && /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
  return /[",\r\n]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

const scoreCell = (score: number | undefined, ruleId: string): string => {
  if (score === undefined) return '';
  const decimals = ruleById(ruleId).scoreDecimals;
  return decimals > 0 ? score.toFixed(decimals) : String(Math.round(score));
};

/**
 * Columns: date and time, mode, duration, the rule the game was settled under
 * (with the four-friend mode where it decided the groups), one score column
 * per ledger row (the stored score of the friend's group; empty when not in
 * that game), the loser, what each payer put in and the game's total (yuan
 * with two decimals, 0.00 when it was settled without a stake). One line per
 * counted game, in the order given.
 */
export function ledgerCsv(
  verdicts: readonly Verdict[],
  rows: readonly LedgerRow[],
  queues: QueueNames = NO_QUEUE_NAMES,
): string {
  const header = ['日期时间', '模式', '时长', '规则', ...rows.map((r) => csvField(r.name, true)), '发红包', '每人金额（元）', '金额合计（元）'];
  const lines = [header.join(',')];
  for (const v of verdicts) {
    const cells = [
      csvDateTime(v.game.timestamp),
      csvField(gameName(v.game, queues), true),
      // "20:34" would be read as a time of day.
      csvField(formatDuration(v.game.gameDuration).replace(':', '分') + '秒'),
      csvField(verdictRuleLabel(v)),
      ...rows.map((r) => scoreCell(groupScoreOf(v, r.name), v.settlement.rule)),
      csvField(v.loser, true),
      yuanText(v.settlement.stake),
      yuanText(v.settlement.stake * v.payers.length),
    ];
    lines.push(cells.join(','));
  }
  return BOM + lines.join('\r\n') + '\r\n';
}
