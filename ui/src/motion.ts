// When the status page's decorations may move.
//
// The window sits beside the game all day. Each change of a moving
// decoration makes the web view repaint and hand over the window's picture,
// at a cost that hardly depends on how small the change is, so an animation
// that never stops keeps a CPU core busy for nothing. The decorations move
// while someone is at the window: the page is on show and the user has
// pointed at, clicked, typed into or focused the window, or it has come into
// view, within the last MOTION_IDLE_MS. Otherwise they stand still.

import type { Timers } from './types';

export const MOTION_IDLE_MS = 30_000;

export interface MotionHost {
  /** The page is on show: its window is neither hidden nor minimised. */
  isVisible(): boolean;
  setMoving(moving: boolean): void;
  now(): number;
  timers: Timers;
}

export class MotionGate {
  private moving = false;
  private lastActivity = 0;
  private timer: unknown = null;

  constructor(
    private readonly host: MotionHost,
    private readonly idleMs: number = MOTION_IDLE_MS,
  ) {}

  get isMoving(): boolean {
    return this.moving;
  }

  /** The user did something in the window. */
  activity(): void {
    if (!this.host.isVisible()) return;
    this.lastActivity = this.host.now();
    if (!this.moving) {
      this.moving = true;
      this.host.setMoving(true);
    }
    // One timer at a time; when it fires it looks at the latest activity.
    if (this.timer === null) this.arm(this.idleMs);
  }

  /** The page was shown or hidden; coming into view counts as activity. */
  visibilityChanged(): void {
    if (this.host.isVisible()) this.activity();
    else this.rest();
  }

  dispose(): void {
    this.cancel();
  }

  private arm(ms: number): void {
    this.timer = this.host.timers.set(() => {
      this.timer = null;
      const left = this.lastActivity + this.idleMs - this.host.now();
      if (left > 0 && this.host.isVisible()) this.arm(left);
      else this.rest();
    }, ms);
  }

  private cancel(): void {
    if (this.timer !== null) {
      this.host.timers.clear(this.timer);
      this.timer = null;
    }
  }

  private rest(): void {
    this.cancel();
    if (this.moving) {
      this.moving = false;
      this.host.setMoving(false);
    }
  }
}

const ACTIVITY_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel'] as const;

/** Drives `root`'s data-motion attribute from the document's visibility and the user's input. */
export function watchMotion(win: Window, doc: Document, timers: Timers): MotionGate {
  const root = doc.documentElement;
  const gate = new MotionGate({
    isVisible: () => doc.visibilityState === 'visible',
    setMoving: (moving) => {
      root.dataset.motion = moving ? 'on' : 'off';
    },
    now: () => performance.now(),
    timers,
  });
  const onActivity = () => gate.activity();
  const onVisibility = () => gate.visibilityChanged();
  for (const type of ACTIVITY_EVENTS) doc.addEventListener(type, onActivity, { capture: true, passive: true });
  win.addEventListener('focus', onActivity);
  doc.addEventListener('visibilitychange', onVisibility);
  gate.visibilityChanged();
  return gate;
}
