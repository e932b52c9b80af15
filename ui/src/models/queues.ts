// The client's names of its queues. Asked of the core each time the client
// connects (the core asks the client once per connection and keeps the table
// for the run); until an answer names anything, games are named by mode.

import type { QueueNames } from '../format';
import { Store } from './store';

export interface QueueNamesState {
  names: QueueNames;
}

interface Connection {
  readonly state: { connStatus: 'connected' | 'disconnected' };
  subscribe(listener: (s: { connStatus: 'connected' | 'disconnected' }) => void): () => void;
}

/** [[id, name, gameMode], ...] as the core sends it; anything malformed is skipped. */
export function readQueueNames(reply: unknown): Map<number, string> {
  const names = new Map<number, string>();
  const list = reply !== null && typeof reply === 'object' ? (reply as { queues?: unknown }).queues : undefined;
  if (!Array.isArray(list)) return names;
  for (const entry of list) {
    if (!Array.isArray(entry)) continue;
    const [id, name] = entry as unknown[];
    if (typeof id === 'number' && Number.isSafeInteger(id) && typeof name === 'string' && name !== '')
      names.set(id, name);
  }
  return names;
}

export class QueueNamesModel extends Store<QueueNamesState> {
  private unsubscribe: (() => void) | null = null;
  private asking = false;

  constructor(private readonly callCommand: (name: 'get_queue_names') => Promise<unknown>) {
    super({ names: new Map() });
  }

  /** Asks again whenever `connection` turns to connected (and now, when it is). */
  follow(connection: Connection): void {
    let connected = false;
    const seen = (status: 'connected' | 'disconnected') => {
      const now = status === 'connected';
      if (now && !connected) void this.refresh();
      connected = now;
    };
    seen(connection.state.connStatus);
    this.unsubscribe = connection.subscribe((s) => seen(s.connStatus));
  }

  async refresh(): Promise<void> {
    if (this.asking) return;
    this.asking = true;
    try {
      const names = readQueueNames(await this.callCommand('get_queue_names'));
      // A core that has nothing to say keeps what the page already knows.
      if (names.size > 0) this.set({ names });
    } catch {
      // Names are a nicety: the modes' names stand in.
    } finally {
      this.asking = false;
    }
  }

  dispose(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
  }
}
