// What every model of the page shares: a state object replaced whole on each
// change, and the listeners (the components) told of every new one.

export type Listener<S> = (state: S) => void;

export class Store<S extends object> {
  private current: S;
  private readonly listeners = new Set<Listener<S>>();

  constructor(initial: S) {
    this.current = initial;
  }

  get state(): S {
    return this.current;
  }

  subscribe(listener: Listener<S>): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** A new state with the patch applied; listeners are told even when nothing changed. */
  protected set(patch: Partial<S>): void {
    this.current = { ...this.current, ...patch };
    for (const l of this.listeners) l(this.current);
  }

  /** Like set, but a patch that changes nothing is dropped: no listener runs for it. */
  protected setChanged(patch: Partial<S>): void {
    const now = this.current as Record<string, unknown>;
    if (Object.entries(patch).every(([k, v]) => Object.is(now[k], v))) return;
    this.set(patch);
  }
}
