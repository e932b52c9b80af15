// Notices of a damaged history file: how many games could not be read and
// where the original file was kept. The core puts them in the reply of every
// command that reads or writes the history until the user dismisses them;
// this model keeps the newest list so that every page can show it.

import type { Args, CommandName } from '../bridge';
import { errorText } from '../types';
import { Store } from './store';

export interface HistoryNotice {
  unreadable: number;
  copy: string;
  /** The user's text, as the core words it. */
  text: string;
}

export interface HistoryNoticesState {
  notices: HistoryNotice[];
  /** Why dismissing failed; empty otherwise. */
  error: string;
}

type Call = (name: CommandName, args?: Args) => Promise<unknown>;

/** Commands whose replies carry the notices (absent member: none stand). */
const CARRIERS: ReadonlySet<CommandName> = new Set<CommandName>([
  'get_history_games',
  'get_game_result',
  'get_damage_ranking',
  'get_history_notices',
  'get_watch_state',
  'settle_game',
  'settle_games',
]);

/** The notices of a reply, or null when the reply says nothing about them. */
export function readHistoryNotices(reply: unknown): HistoryNotice[] | null {
  if (typeof reply !== 'object' || reply === null || Array.isArray(reply)) return null;
  const list = (reply as { historyNotices?: unknown }).historyNotices;
  if (list === undefined) return [];
  if (!Array.isArray(list)) return null;
  const out: HistoryNotice[] = [];
  for (const n of list) {
    if (typeof n !== 'object' || n === null) continue;
    const { unreadable, copy, text } = n as Record<string, unknown>;
    if (typeof text !== 'string' || text === '') continue;
    out.push({
      unreadable: typeof unreadable === 'number' ? unreadable : 0,
      copy: typeof copy === 'string' ? copy : '',
      text,
    });
  }
  return out;
}

export class HistoryNoticesModel extends Store<HistoryNoticesState> {
  private readonly call: Call;

  constructor(call: Call) {
    super({ notices: [], error: '' });
    this.call = call;
  }

  /** The page's way to the core, with every carrier's reply read on the way. */
  readonly callCommand: Call = async (name, args) => {
    const reply = await this.call(name, args);
    if (CARRIERS.has(name)) this.take(reply);
    return reply;
  };

  /** For pages that show no stored game: asks the core. A failure changes nothing. */
  async refresh(): Promise<void> {
    try {
      await this.callCommand('get_history_notices');
    } catch {
      // The page's own commands report a history that cannot be read.
    }
  }

  async dismiss(): Promise<void> {
    try {
      await this.call('dismiss_history_notices');
      this.set({ notices: [], error: '' });
    } catch (e) {
      this.set({ error: `提示未能关闭：${errorText(e)}` });
    }
  }

  private take(reply: unknown): void {
    const notices = readHistoryNotices(reply);
    if (notices === null) return;
    const same =
      notices.length === this.state.notices.length && notices.every((n, i) => n.text === this.state.notices[i]!.text);
    if (!same) this.set({ notices, error: '' });
  }
}
