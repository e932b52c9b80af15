import { vi } from 'vitest';
import type { Args, CommandName } from '../../src/bridge';
import { BridgeError, type FailureKind } from '../../src/failure';

/** A promise whose outcome the test decides. */
export interface Deferred<T> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Answer = (args: Args | undefined) => Promise<unknown>;

/** A stand-in core: each command answers as the test says; calls are recorded with the (fake) time. */
export class FakeCore {
  readonly calls: Array<{ name: CommandName; args: Args | undefined; at: number }> = [];
  private readonly answers = new Map<CommandName, Answer>();

  on(name: CommandName, answer: Answer): this {
    this.answers.set(name, answer);
    return this;
  }

  value(name: CommandName, v: unknown, delayMs = 0): this {
    return this.on(name, () => after(delayMs, () => v));
  }

  /** `name` fails as the native side fails a call: its text, and the kind it names. */
  fail(name: CommandName, text: string, delayMs = 0, kind: FailureKind | null = null): this {
    return this.on(name, () =>
      after(delayMs, () => {
        throw new BridgeError(text, kind);
      }),
    );
  }

  /** Every call of `name` waits for a deferred the test settles; they are returned in order. */
  hold(name: CommandName): Deferred<unknown>[] {
    const pending: Deferred<unknown>[] = [];
    this.on(name, () => {
      const d = deferred();
      pending.push(d);
      return d.promise;
    });
    return pending;
  }

  callCommand = (name: CommandName, args?: Args): Promise<unknown> => {
    this.calls.push({ name, args, at: Date.now() });
    const answer = this.answers.get(name);
    if (!answer) return Promise.reject(new Error(`unexpected command ${name}`));
    return answer(args);
  };

  count(name: CommandName): number {
    return this.calls.filter((c) => c.name === name).length;
  }

  times(name: CommandName): number[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.at);
  }
}

function after(ms: number, f: () => unknown): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const run = () => {
      try {
        resolve(f());
      } catch (e) {
        reject(e);
      }
    };
    if (ms > 0) setTimeout(run, ms);
    else queueMicrotask(run);
  });
}

/** Lets every pending promise callback run without moving the fake clock. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

/** Moves the fake clock and lets the work it started settle. */
export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await flush();
}
