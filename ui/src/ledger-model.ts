// The ledger page's data: the stored games of the chosen period, fetched from
// the core, the friend whose games are listed, and the export's status.

import type { Args, CommandName } from './bridge';
import { decodeHistoryGames, periodLabel, periodRange, type LedgerGame, type Period } from './ledger';
import { errorText, type Timers } from './types';

export const PREFIX_LEDGER_FAILED = '账本暂时无法读取：';
export const EXPORT_STATUS_MS = 4000;

export interface LedgerState {
  period: Period;
  loading: boolean;
  error: string;
  /** Every game in the history file; null until the first reply. */
  stored: number | null;
  games: LedgerGame[];
  friend: string | null;
  exportStatus: string;
}

export interface LedgerDeps {
  callCommand(name: CommandName, args?: Args): Promise<unknown>;
  download(file: Blob, fileName: string): void;
  now(): number;
  timers: Timers;
}

export const csvFileName = (period: Period, ms: number): string => `红包账本-${periodLabel(period)}-${ms}.csv`;

export class LedgerModel {
  private _state: LedgerState = {
    period: 'week',
    loading: false,
    error: '',
    stored: null,
    games: [],
    friend: null,
    exportStatus: '',
  };
  private readonly listeners = new Set<(s: LedgerState) => void>();
  private generation = 0;
  private statusTimer: unknown = null;

  constructor(private readonly deps: LedgerDeps) {}

  get state(): LedgerState {
    return this._state;
  }

  subscribe(listener: (s: LedgerState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Entering the ledger: this week, the friends' table. */
  open(): Promise<void> {
    return this.setPeriod('week');
  }

  async setPeriod(period: Period): Promise<void> {
    const g = ++this.generation;
    this.set({ period, friend: null, loading: true, error: '', games: [] });
    const range = periodRange(period, this.deps.now());
    try {
      const reply = decodeHistoryGames(await this.deps.callCommand('get_history_games', range));
      if (g === this.generation) this.set({ stored: reply.stored, games: reply.games });
    } catch (e) {
      if (g === this.generation) this.set({ error: PREFIX_LEDGER_FAILED + errorText(e) });
    } finally {
      if (g === this.generation) this.set({ loading: false });
    }
  }

  selectFriend(name: string | null): void {
    this.set({ friend: name });
  }

  /** Hands the table to the download folder and says where it went. */
  exportTable(csv: string): void {
    const name = csvFileName(this._state.period, this.deps.now());
    this.deps.download(new Blob([csv], { type: 'text/csv;charset=utf-8' }), name);
    this.setStatus(`表格已保存到下载目录：${name}`);
  }

  dispose(): void {
    this.generation += 1;
    this.clearStatusTimer();
  }

  private setStatus(text: string): void {
    this.clearStatusTimer();
    this.set({ exportStatus: text });
    this.statusTimer = this.deps.timers.set(() => {
      this.statusTimer = null;
      this.set({ exportStatus: '' });
    }, EXPORT_STATUS_MS);
  }

  private clearStatusTimer(): void {
    if (this.statusTimer !== null) this.deps.timers.clear(this.statusTimer);
    this.statusTimer = null;
  }

  private set(patch: Partial<LedgerState>): void {
    this._state = { ...this._state, ...patch };
    for (const l of this.listeners) l(this._state);
  }
}
