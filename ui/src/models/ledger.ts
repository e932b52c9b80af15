// The ledger page's data: the stored games of the chosen period, fetched from
// the core, the friend whose games are listed, and the export's status.

import type { Args, CommandName } from '../bridge';
import {
  ALL_TIME,
  decodeHistoryGames,
  isUnchanged,
  periodLabel,
  periodRange,
  type HistoryGames,
  type LedgerGame,
  type Period,
} from '../ledger';
import { settleGames, type Choice } from '../settle';
import { errorText, type GameResult, type Timers } from '../types';
import { Store } from './store';

export const PREFIX_LEDGER_FAILED = '账本暂时无法读取：';
export const EXPORT_STATUS_MS = 4000;
/**
 * Games per settle_games call: the core rewrites the history file once per
 * call, and the progress moves between calls.
 */
export const SETTLE_BATCH = 5000;

export interface LedgerState {
  period: Period;
  loading: boolean;
  error: string;
  /** Every game in the history file; null until the first reply. */
  stored: number | null;
  games: LedgerGame[];
  friend: string | null;
  exportStatus: string;
  /** Settling the unsettled games: how many are done of how many; null when not running. */
  settling: { done: number; total: number } | null;
  /** Why the last settling stopped early; empty when it did not. */
  settleError: string;
}

export interface LedgerDeps {
  callCommand(name: CommandName, args?: Args): Promise<unknown>;
  download(file: Blob, fileName: string): void;
  now(): number;
  timers: Timers;
}

/** "红包账本-本周-2026-12-14至2026-12-20.csv": the period and its first and last day. */
export const csvFileName = (period: Period, dates: { from: string; to: string } | null): string =>
  `红包账本-${periodLabel(period)}${dates ? `-${dates.from}至${dates.to}` : ''}.csv`;

const initialLedger = (): LedgerState => ({
  period: 'week',
  loading: false,
  error: '',
  stored: null,
  games: [],
  friend: null,
  exportStatus: '',
  settling: null,
  settleError: '',
});

export class LedgerModel extends Store<LedgerState> {
  private generation = 0;
  private statusTimer: unknown = null;
  private stale = false;
  private disposed = false;
  /** How many ledger pages are on screen (zero or one). */
  private attached = 0;
  /**
   * Every stored game, read once per visit in the background after the first
   * period shows: the other periods are then cut from it at once instead of
   * waiting for the core to read and send years of games again.
   */
  private all: Promise<HistoryGames> | null = null;
  private allRead: HistoryGames | null = null;
  /** The last visit's games, offered to the core as its version on the next read of all games. */
  private kept: HistoryGames | null = null;

  constructor(private readonly deps: LedgerDeps) {
    super(initialLedger());
  }

  /**
   * Entering the ledger: this week, the friends' table. The games of the last
   * visit are kept while the core says the history file is unchanged; a
   * changed file is read afresh.
   */
  async open(): Promise<void> {
    const kept = this.allRead;
    this.forget();
    if (kept && kept.version !== '') {
      this.kept = kept;
      await this.setPeriod('week');
      return;
    }
    await this.setPeriod('week');
    if (this.state.error === '') this.readAll().catch(() => undefined);
  }

  /** A game was settled elsewhere: the games are read afresh when the ledger shows again. */
  markStale(): void {
    this.stale = true;
    this.forget();
    this.kept = null;
  }

  /**
   * The ledger page is on screen until the returned function is called; a
   * game stored meanwhile is counted at once.
   */
  attach(): () => void {
    this.attached += 1;
    void this.reloadIfStale();
    return () => {
      this.attached -= 1;
    };
  }

  /** A game was stored (and settled): counted now if the ledger is on screen, else on its next showing. */
  gameStored(): void {
    this.markStale();
    if (this.attached > 0) void this.reloadIfStale();
  }

  private forget(): void {
    this.all = null;
    this.allRead = null;
  }

  private readAll(): Promise<HistoryGames> {
    if (this.all) return this.all;
    const kept = this.kept;
    this.kept = null;
    const args = kept ? { ...ALL_TIME, unless: kept.version } : { ...ALL_TIME };
    const read = this.deps
      .callCommand('get_history_games', args)
      .then((reply) => (kept && isUnchanged(reply, kept.version) ? kept : decodeHistoryGames(reply)))
      .then((games) => {
        if (this.all === read) this.allRead = games;
        return games;
      });
    // A failed read is not kept: the next period asks again.
    read.catch(() => {
      if (this.all === read) this.all = null;
    });
    this.all = read;
    return read;
  }

  /** Reads the period again if a game was settled since, keeping the friend on show. */
  async reloadIfStale(): Promise<void> {
    if (!this.stale || this.state.loading) return;
    await this.load(this.state.period, this.state.friend);
  }

  /** Another period of the same view: a friend's games stay a friend's games. */
  setPeriod(period: Period): Promise<void> {
    return this.load(period, this.state.friend);
  }

  private async load(period: Period, friend: string | null): Promise<void> {
    this.stale = false;
    const g = ++this.generation;
    const range = periodRange(period, this.deps.now());
    const cut = (all: HistoryGames): LedgerGame[] =>
      period === 'all' ? all.games : all.games.filter((x) => x.timestamp >= range.from && x.timestamp < range.to);
    if (this.allRead) {
      this.set({ period, friend, loading: false, error: '', stored: this.allRead.stored, games: cut(this.allRead) });
      return;
    }
    this.set({ period, friend, loading: true, error: '', games: [] });
    try {
      // All games on their way already, or asked for: wait for them rather than ask twice.
      const reply =
        this.all || this.kept || period === 'all'
          ? await this.readAll().then((all) => ({ stored: all.stored, games: cut(all) }))
          : decodeHistoryGames(await this.deps.callCommand('get_history_games', range));
      if (g === this.generation) this.set({ stored: reply.stored, games: reply.games });
    } catch (e) {
      if (g === this.generation) this.set({ error: PREFIX_LEDGER_FAILED + errorText(e) });
    } finally {
      if (g === this.generation) {
        this.set({ loading: false });
        // A game stored while this read was on its way may not be in it.
        if (this.stale && this.attached > 0 && !this.disposed) void this.reloadIfStale();
      }
    }
  }

  selectFriend(name: string | null): void {
    this.set({ friend: name });
  }

  /**
   * Settles the games stored without a verdict under the choice in force now,
   * many at a time (the core rewrites the history file once per batch), then
   * reads the period again. A failed batch stops the run and is shown; games
   * the core refused alone are counted and the first reason is shown.
   */
  async settleAll(games: readonly LedgerGame[], choice: Choice): Promise<void> {
    if (this.state.settling || games.length === 0) return;
    const total = games.length;
    this.set({ settling: { done: 0, total }, settleError: '' });
    let error = '';
    let refused = 0;
    let firstReason = '';
    for (let done = 0; done < total; ) {
      if (this.disposed) return;
      const batch = games.slice(done, done + SETTLE_BATCH);
      try {
        const answers = await settleGames(this.deps.callCommand, batch as unknown as GameResult[], choice);
        for (const a of answers) {
          if (!('error' in a)) continue;
          refused += 1;
          if (firstReason === '') firstReason = a.error;
        }
      } catch (e) {
        error = `结算未能全部保存（已完成 ${done} / ${total} 局）：${errorText(e)}`;
        break;
      }
      done += batch.length;
      this.set({ settling: { done, total } });
    }
    if (this.disposed) return;
    if (error === '' && refused > 0) error = `有 ${refused} 局未能结算：${firstReason}`;
    this.set({ settling: null, settleError: error });
    this.forget();
    await this.load(this.state.period, this.state.friend);
  }

  /** Hands the table to the download folder and says where it went. */
  exportTable(csv: string, dates: { from: string; to: string } | null): void {
    const name = csvFileName(this.state.period, dates);
    this.deps.download(new Blob([csv], { type: 'text/csv;charset=utf-8' }), name);
    this.setStatus(`表格已保存到下载目录：${name}`);
  }

  dispose(): void {
    this.disposed = true;
    this.forget();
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
}
