// Money is counted in whole fen (integers) from the setting to the table:
// yuan as floating point would drift after a few hundred games, and a total
// that is off by a fen between two friends' screens is a quarrel.

/** The largest stake the setting takes, in fen (10,000 yuan). */
export const MAX_STAKE_FEN = 1_000_000;

export const STAKE_INPUT_HINT = '请输入 0 到 10000 之间的金额，最多两位小数';

/**
 * The stake as the user typed it ("5", "5.5", "5.50", "０.５" from a Chinese
 * input method) in fen, or null when it is not an amount the setting takes.
 * Parsed from the digits, never through a float.
 */
export function parseYuan(text: string): number | null {
  const t = text.normalize('NFKC').replace(/[¥￥元\s]/g, '').replace('。', '.');
  const m = /^(\d{0,7})(?:\.(\d{0,2}))?$/.exec(t);
  if (!m || !/\d/.test(t)) return null;
  const whole = Number(m[1] || '0');
  const cents = Number(((m[2] ?? '') + '00').slice(0, 2));
  const fen = whole * 100 + cents;
  return fen <= MAX_STAKE_FEN ? fen : null;
}

/** "12.50": fen as yuan with two decimals, a minus sign for a negative amount. */
export function yuanText(fen: number): string {
  const sign = fen < 0 ? '-' : '';
  const a = Math.abs(Math.trunc(fen));
  return `${sign}${Math.floor(a / 100)}.${String(a % 100).padStart(2, '0')}`;
}

/** "¥12.50". */
export const formatYuan = (fen: number): string => (fen < 0 ? `-¥${yuanText(-fen)}` : `¥${yuanText(fen)}`);

/** "+¥3.33" / "-¥6.67" / "¥0.00": a net amount with its direction. */
export const formatNet = (fen: number): string => (fen > 0 ? `+${formatYuan(fen)}` : formatYuan(fen));

/** A stake as stored: an integer number of fen, 0 or more; anything else reads as 0 (count only). */
export const stakeOf = (v: unknown): number => (Number.isSafeInteger(v) && (v as number) > 0 ? (v as number) : 0);

/**
 * A payer's stake shared by `names` (the game's other friends), exactly: each
 * gets the floor of the equal share, and the fen left over go one each to the
 * next names in name order, starting at the place the game id picks. The
 * shares always add up to the stake, the same names get the same fen on every
 * machine, and over many games the odd fen move round instead of always
 * landing on the same friend.
 */
export function splitStake(stake: number, names: readonly string[], gameId: number): Map<string, number> {
  const out = new Map<string, number>();
  const n = names.length;
  if (n === 0 || stake <= 0) return out;
  const order = [...names].sort(codeUnitOrder);
  const base = Math.floor(stake / n);
  const rest = stake - base * n;
  const start = ((gameId % n) + n) % n;
  order.forEach((name, i) => {
    const extra = (i - start + n) % n < rest ? 1 : 0;
    out.set(name, base + extra);
  });
  return out;
}

/** The same order on every machine, whatever its language settings. */
const codeUnitOrder = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);
