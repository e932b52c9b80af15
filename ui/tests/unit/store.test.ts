import { describe, expect, it } from 'vitest';
import { Store } from '../../src/models/store';

class Counter extends Store<{ n: number; list: number[] }> {
  constructor() {
    super({ n: 0, list: [] });
  }
  put(patch: { n?: number; list?: number[] }, onlyChanges: boolean): void {
    if (onlyChanges) this.setChanged(patch);
    else this.set(patch);
  }
}

describe('store base', () => {
  it('replaces the state on each change, skips a patch that changes nothing when asked, and forgets a listener', () => {
    const c = new Counter();
    const first = c.state;
    const seen: number[] = [];
    const stop = c.subscribe((s) => seen.push(s.n));

    c.put({ n: 1 }, true);
    expect(c.state).not.toBe(first);
    expect(first).toEqual({ n: 0, list: [] });
    c.put({ n: 1 }, true); // nothing new: no render
    c.put({ n: 1 }, false); // told anyway
    c.put({ list: [] }, true); // an equal but new array is a change
    expect(seen).toEqual([1, 1, 1]);

    stop();
    c.put({ n: 2 }, false);
    expect(seen).toEqual([1, 1, 1]);
    expect(c.state.n).toBe(2);
  });
});
