// The window height each page needs, in logical pixels.

import { historyNotice } from './format';
import type { RuleOutcome } from './rules';
import { loserGroup, loserName } from './rules';
import { modeMatters } from './settle';
import type { GameResult, PageName } from './types';

export const BANNER_HEIGHT = 48;

/** What a drawn banner (its box and the space under it) takes beyond the usual 48 px. */
export function bannerExtra(drawn: number): number {
  return Math.max(0, Math.ceil(drawn - 0.5) - BANNER_HEIGHT);
}
export const RESULT_MIN = 380;
export const RESULT_MAX = 820;

export interface HeightInput {
  page: PageName;
  ruleId: string;
  gameResult: GameResult | null;
  outcome: RuleOutcome | null;
  bannerShown: boolean;
  /** What the result page shows beyond the ranking (the game's date, the settling line), in px. */
  resultExtra?: number;
}

export function showsModeSwitch(ruleId: string, outcome: RuleOutcome): boolean {
  return outcome.isRedPacketGame && modeMatters(ruleId, outcome.friendCount);
}

/** The history notice: one line, or two when the system's reason is long. */
export function historyNoticeHeight(result: GameResult): number {
  const notice = historyNotice(result);
  if (!notice) return 0;
  return notice.length > NOTICE_LINE_CHARS ? 58 : 40;
}
const NOTICE_LINE_CHARS = 30;

export function resultHeight(
  ruleId: string,
  result: GameResult,
  outcome: RuleOutcome,
  bannerShown: boolean,
  extra = 0,
): number {
  let h = 36 + 62 + historyNoticeHeight(result) + extra;
  if (showsModeSwitch(ruleId, outcome)) h += 56;
  if (outcome.needsFloors && result.hasAccurateFloors !== true) h += 42;
  if (outcome.isRedPacketGame) {
    const loser = loserGroup(outcome);
    if (loser) {
      h += 96;
      if (loserName(loser).length > 14) h += 28;
    }
    for (const team of outcome.teams) h += 84 + 24 * team.players.length;
    h += 16 + 54 + 50;
  } else {
    h += 100;
  }
  if (bannerShown) h += BANNER_HEIGHT;
  return Math.min(RESULT_MAX, Math.max(RESULT_MIN, h));
}

/** The game's date line, and the settling line with its button (or the side-by-side while open). */
export function settleExtra(outcome: RuleOutcome, comparing: boolean): number {
  const date = 24;
  if (!outcome.isRedPacketGame) return date;
  return date + (comparing ? 210 : 76);
}

export function windowHeight(input: HeightInput): number {
  const b = input.bannerShown ? BANNER_HEIGHT : 0;
  switch (input.page) {
    case 'status':
      return 420 + b;
    case 'history':
    case 'ledger':
      return 580 + b;
    case 'settings':
      return 540 + b;
    case 'result':
      if (input.gameResult && input.outcome) {
        return resultHeight(input.ruleId, input.gameResult, input.outcome, input.bannerShown, input.resultExtra);
      }
      return 480;
  }
}

/**
 * The result page's height as laid out: from the window's top to the bottom
 * of the page's last piece, plus the space the page keeps below it. The sum
 * above is an estimate made before rendering, and it runs long (fonts,
 * wrapping and the platform's line heights differ); the window asks for what
 * was drawn once it can be measured. Nothing when there is no layout (the
 * page not on show, or no layout engine).
 */
export function measuredResultHeight(app: HTMLElement | null): number | null {
  const page = app?.querySelector<HTMLElement>('.result-page');
  if (!app || !page) return null;
  const pageBox = page.getBoundingClientRect();
  let bottom = Number.NEGATIVE_INFINITY;
  for (const child of Array.from(page.children)) {
    const style = getComputedStyle(child);
    // Out of the flow (the share status for assistive technology).
    if (style.position === 'absolute' || style.position === 'fixed') continue;
    bottom = Math.max(bottom, child.getBoundingClientRect().bottom + px(style.marginBottom));
  }
  if (!Number.isFinite(bottom) || pageBox.height <= 0) return null;
  const pageStyle = getComputedStyle(page);
  const total =
    pageBox.top -
    app.getBoundingClientRect().top +
    (bottom - pageBox.top + page.scrollTop) +
    px(pageStyle.paddingBottom) +
    px(pageStyle.marginBottom) +
    px(getComputedStyle(app).paddingBottom);
  return Math.min(RESULT_MAX, Math.max(RESULT_MIN, Math.ceil(total)));
}

const px = (v: string | null | undefined): number => {
  const n = parseFloat(v ?? '');
  return Number.isFinite(n) ? n : 0;
};
