import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { cycleTab, firstMatch, focusCandidates } from '../focus';
import type { PageName } from '../types';

/**
 * Tab cycles inside the page, Esc goes back from every page that has a back
 * button, and the focus is put on a sensible control after each change of
 * page or when the focused control went away (a list replaced by an error).
 */
export function useKeyboard(root: RefObject<HTMLElement | null>, page: PageName, goBack: () => void): void {
  const current = useRef({ page, goBack });
  current.current = { page, goBack };
  // Per page, the data-focus of the control last used on it: the way back lands there.
  const usedOn = useRef<Partial<Record<PageName, string>>>({});
  const shownPage = useRef(page);
  const pending = useRef(false);
  const focused = useRef<Element | null>(null);
  const placing = useRef(false);

  useEffect(() => {
    const modality = document.documentElement.dataset;
    const onPointer = () => {
      modality.input = 'pointer';
    };
    const onKey = (e: KeyboardEvent) => {
      modality.input = 'keyboard';
      if (!root.current || e.defaultPrevented) return;
      if (e.key === 'Escape') {
        if (current.current.page !== 'status') {
          e.preventDefault();
          current.current.goBack();
        }
        return;
      }
      cycleTab(e, root.current, document.activeElement);
    };
    const onClick = (e: Event) => {
      const used = (e.target as Element | null)?.closest?.<HTMLElement>('[data-focus]');
      if (used?.dataset.focus) usedOn.current[current.current.page] = used.dataset.focus;
    };
    const onFocusIn = (e: FocusEvent) => {
      focused.current = e.target as Element | null;
      // The user chose a place of their own: no focus is moved there later.
      if (!placing.current) pending.current = false;
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('click', onClick, true);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('click', onClick, true);
      document.removeEventListener('focusin', onFocusIn);
    };
  }, [root]);

  // After every render: a new page, or a focused control that is gone, asks
  // for a new place; it is taken as soon as the page has one (a history list
  // that is still loading has none yet).
  // Only for someone using the keyboard: a page that opened by itself or by
  // a click is left without a ring on it (a Tab then starts at its first control).
  useLayoutEffect(() => {
    if (!root.current) return;
    const keyboard = document.documentElement.dataset.input === 'keyboard';
    if (shownPage.current !== page) {
      shownPage.current = page;
      pending.current = keyboard;
    } else if (keyboard && focused.current && !focused.current.isConnected) {
      pending.current = true;
    }
    if (!pending.current) return;
    const target = firstMatch(root.current, focusCandidates(page, usedOn.current[page]));
    if (!target) return;
    placing.current = true;
    try {
      // The page opens at its top (a result's loser box first), wherever the control is.
      target.focus({ preventScroll: true });
    } finally {
      placing.current = false;
    }
    pending.current = false;
  });
}
