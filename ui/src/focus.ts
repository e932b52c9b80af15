// The keyboard's way through the window: Tab stays inside the page (the web
// view is the window's only content, so a Tab past the last control would
// otherwise land on nothing visible before coming back), Esc goes back, and
// after every change of page the focus lands on the control a user would
// reach for next instead of on the document.

import type { PageName } from './types';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

/** The controls Tab visits, in order: visible ones, one radio per group (the checked one). */
export function tabStops(root: ParentNode): HTMLElement[] {
  const all = Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
  return all.filter((el) => {
    if (el.getClientRects().length === 0) return false;
    if (el instanceof HTMLInputElement && el.type === 'radio' && el.name !== '') {
      const group = all.filter((o) => o instanceof HTMLInputElement && o.type === 'radio' && o.name === el.name);
      const checked = group.find((o) => (o as HTMLInputElement).checked);
      return checked ? el === checked : el === group[0];
    }
    return true;
  });
}

/** Keeps Tab and Shift+Tab cycling inside `root`; true when it moved the focus. */
export function cycleTab(e: KeyboardEvent, root: ParentNode, active: Element | null): boolean {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return false;
  const stops = tabStops(root);
  if (stops.length === 0) return false;
  const first = stops[0]!;
  const last = stops[stops.length - 1]!;
  const inside = active !== null && stops.includes(active as HTMLElement);
  let target: HTMLElement | null = null;
  if (e.shiftKey && (!inside || active === first)) target = last;
  if (!e.shiftKey && (!inside || active === last)) target = first;
  if (!target) return false;
  e.preventDefault();
  target.focus();
  return true;
}

/**
 * Where the focus goes on arriving at a page, best first. `back` names the
 * control that was used to leave this page last time (its data-focus), so
 * coming back lands where the user left.
 */
export function focusCandidates(page: PageName, back: string | undefined): string[] {
  const returning = back ? [`[data-focus="${CSS.escape(back)}"]`] : [];
  switch (page) {
    case 'status':
      return [...returning, '.status-page .row .btn-s'];
    case 'result':
      // The question of settling again, once asked, takes the focus from the button that asked it.
      return ['.compare-save', '.btn-share', '.result-page .btn-back'];
    case 'history':
      // While the list is loading there is nothing to choose yet: wait for it.
      return [...returning, '.h-item', '.empty-state .btn-s'];
    case 'settings':
      return ['.rule-item input:checked', '.settings-page .btn-back'];
    default:
      return [...returning, '.page .btn-back'];
  }
}

export function firstMatch(root: ParentNode, selectors: string[]): HTMLElement | null {
  for (const s of selectors) {
    const el = root.querySelector<HTMLElement>(s);
    if (el && el.getClientRects().length > 0) return el;
  }
  return null;
}
