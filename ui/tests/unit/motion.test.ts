import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MOTION_IDLE_MS, MotionGate } from '../../src/motion';
import { browserTimers } from '../../src/types';
import { breathe, pulse, withKeyframes } from '../../scripts/motion-keyframes.mjs';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => {
  vi.useRealTimers();
});

function gate(visible = true) {
  const host = { visible, changes: [] as boolean[] };
  const g = new MotionGate({
    isVisible: () => host.visible,
    setMoving: (m) => host.changes.push(m),
    now: () => Date.now(),
    timers: browserTimers,
  });
  return { host, g };
}

type Step = ['wait', number] | ['activity'] | ['show'] | ['hide'];

describe('MotionGate', () => {
  it.each<[string, Step[], boolean[], boolean]>([
    ['moves when shown and stands still after the idle time', [['show'], ['wait', MOTION_IDLE_MS - 1]], [true], true],
    ['stands still once the idle time has passed', [['show'], ['wait', MOTION_IDLE_MS]], [true, false], false],
    [
      'each activity gives the full idle time again',
      [['show'], ['wait', 20_000], ['activity'], ['wait', MOTION_IDLE_MS - 1]],
      [true],
      true,
    ],
    [
      'activity after resting moves again',
      [['show'], ['wait', MOTION_IDLE_MS], ['activity']],
      [true, false, true],
      true,
    ],
    ['hiding stands still at once', [['show'], ['wait', 1000], ['hide']], [true, false], false],
    [
      'activity while hidden does nothing; showing again moves',
      [['show'], ['hide'], ['activity'], ['wait', 1000], ['show']],
      [true, false, true],
      true,
    ],
  ])('%s', (_name, steps, changes, moving) => {
    const { host, g } = gate(false);
    for (const step of steps) {
      if (step[0] === 'wait') vi.advanceTimersByTime(step[1]);
      else if (step[0] === 'activity') g.activity();
      else {
        host.visible = step[0] === 'show';
        g.visibilityChanged();
      }
    }
    expect(host.changes).toEqual(changes);
    expect(g.isMoving).toBe(moving);
  });

  it('keeps one timer however much the user does, and none while standing still', () => {
    const { g } = gate(true);
    g.visibilityChanged();
    for (let i = 0; i < 100; i++) {
      vi.advanceTimersByTime(100);
      g.activity();
    }
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(MOTION_IDLE_MS);
    expect(g.isMoving).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    g.activity();
    g.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('sampled keyframes', () => {
  it('are written into the stylesheet as the generator makes them', () => {
    const css = readFileSync(path.join(__dirname, '../../src/components/StatusPage.css'), 'utf8');
    expect(withKeyframes(css)).toBe(css);
  });

  it.each([
    ['breathe', breathe, { opacity: 1, scale: 1 }, 0.5, { opacity: 0.85, scale: 1.05 }],
    ['pulse', pulse, { opacity: 0.3, scale: 0.8 }, 0.4, { opacity: 1, scale: 1.2 }],
  ])('%s: rest and peak of the curve, eased', (_n, curve, rest, peakAt, peak) => {
    expect(curve(0)).toEqual(rest);
    expect(curve(peakAt).opacity).toBeCloseTo(peak.opacity, 6);
    expect(curve(peakAt).scale).toBeCloseTo(peak.scale, 6);
    // Eased: slow at both ends of the way up.
    const a = curve(peakAt * 0.1).scale - rest.scale;
    const b = curve(peakAt * 0.5).scale - curve(peakAt * 0.4).scale;
    expect(Math.abs(a)).toBeLessThan(Math.abs(b));
  });
});
