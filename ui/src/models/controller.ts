// The only part of the page that talks to the core: polls connection and
// phase, captures champion select, opens a finished game's result by itself
// and carries out the user's navigation.

import type { Args, CommandName } from '../bridge';
import { isClientGone, isUnanswered, type ActionError } from '../errors';
import { failureFrom, failureOf, type Failure } from '../failure';
import { DEFAULT_RULE_ID } from '../rules';
import { settleRecorded, type Choice } from '../settle';
import { type GameResult, type MatchSummary, type PageName, type Settlement, type Timers } from '../types';
import { Store } from './store';

export interface PageState {
  page: PageName;
  cameFrom: 'status' | 'history' | 'ledger';
  /** Where the ledger's back button leads. */
  ledgerFrom: 'status' | 'history';
  connStatus: 'connected' | 'disconnected';
  summonerName: string;
  gamePhase: string;
  /** Why the client is not connected (null while it is, or before the first try). */
  connectionError: Failure | null;
  /** The failure of the last failed cycle while the client is still shown as connected. */
  slowError: Failure | null;
  /** The user's last action that failed on the page on show. */
  actionError: ActionError | null;
  loading: boolean;
  historyLoading: boolean;
  connecting: boolean;
  gameResult: GameResult | null;
  matchList: MatchSummary[];
  /** The pick order of the champion select on now has been captured. */
  champSelectRecorded: boolean;
  /** A game ended while the user was reading another page; its result is not open yet. */
  resultWaiting: boolean;
  /** The client is there but answers with this failure (the core's own watch tells it). */
  clientError: Failure | null;
  /** A game has ended that the client's match history does not list yet; the core keeps trying. */
  gameWaiting: boolean;
  /**
   * Connecting has failed for a while, or after the user's own try: only then
   * is running as administrator worth suggesting.
   */
  adminHint: boolean;
  /** A game has ended whose data the client sent but could not be read; "重试" asks again. */
  unreadableGame: UnreadableGame | null;
}

/** An ended game the core could not read from the client's data, and why. */
export interface UnreadableGame {
  gameId: number;
  failure: Failure;
}

/** One piece of the core's news of the game client (its watch's events). */
export type GameEvent = Record<string, unknown>;

export interface ControllerDeps {
  callCommand(name: CommandName, args?: Args): Promise<unknown>;
  showWindow(): Promise<void>;
  isWindowInFront(): Promise<boolean>;
  timers: Timers;
  /** The rule and mode chosen now: a game recorded now is settled under them. */
  choice?: () => Choice;
  /**
   * The core's watch over the game client, where the program has one: the
   * page then follows its events and polls nothing.
   */
  onGameEvent?(listener: (event: GameEvent) => void): () => void;
  /** Called once for every game the core has recorded (the page settles it). */
  onGameRecorded?(record: GameResult): void;
  /** A game was stored and settled (or settling it was tried): what lists stored games reads afresh. */
  onGameStored?(gameId: number): void;
}

const DEFAULT_CHOICE: Choice = { ruleId: DEFAULT_RULE_ID, fourPlayerMode: 'team', stake: 0 };

export const autoClosePhases: readonly string[] = [
  'ChampSelect',
  'ReadyCheck',
  'Matchmaking',
  'GameStart',
  'InProgress',
];

export const POLL_CONNECTED_MS = 3000;
export const POLL_DISCONNECTED_MS = 5000;
/**
 * A connected client is shown as gone only after this many poll cycles in a
 * row have failed (or at once when discovery no longer finds it): a client
 * busy loading a game misses a request now and then, and the page must not
 * flip to "waiting for the client" and back for that.
 */
export const DISCONNECT_AFTER_FAILED_CYCLES = 3;
/** Three automatic tries of the core's 5 s cadence: a client that is merely starting is found by then. */
export const ADMIN_HINT_AFTER_MS = 15_000;
/** How often a waiting result asks whether its window is still in front (a window closed to the tray gets it). */
export const WAITING_CHECK_MS = 2000;

export function initialState(): PageState {
  return {
    page: 'status',
    cameFrom: 'status',
    ledgerFrom: 'status',
    connStatus: 'disconnected',
    summonerName: '',
    gamePhase: '',
    connectionError: null,
    slowError: null,
    actionError: null,
    loading: false,
    historyLoading: false,
    connecting: false,
    gameResult: null,
    matchList: [],
    champSelectRecorded: false,
    resultWaiting: false,
    clientError: null,
    gameWaiting: false,
    adminHint: false,
    unreadableGame: null,
  };
}

/** The calm line while a finished game's data is still on its way. */
export const GAME_WAITING_TEXT = '对局数据还在路上，会自动补上';

/** The plain line when a game's data came but cannot be read. */
export const GAME_UNREADABLE_TEXT = '刚结束的对局数据无法读取，这局未能结算。';

const gameIdOf = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

const isRecord = (v: unknown): v is GameResult =>
  v !== null && typeof v === 'object' && typeof (v as { gameId?: unknown }).gameId === 'number';

const asText = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));

export class PageController extends Store<PageState> {
  private pollTimer: unknown = null;
  private polling = false;
  private stopped = false;
  private generation = 0;
  private autoOpened = false;
  private lastShownGameId: number | null = null;
  private endOfGameHandled = false;
  private failedCycles = 0;
  /** The ended game was recorded and settled while another page was read. */
  private recordedWhileReading = false;
  /** The core's events drive the page; nothing is polled. */
  private watching = false;
  private unsubscribe: (() => void) | null = null;
  /** The recorded game behind the mark, shown when the user opens it. */
  private waitingRecord: GameResult | null = null;
  /** Games whose recording the page has handled (the state and an event may both tell of one). */
  private readonly recordedSeen = new Set<number>();
  /** Counts down to the administrator hint while the client stays out of reach. */
  private hintTimer: unknown = null;
  /** The next look at the window while a result waits. */
  private waitingTimer: unknown = null;
  /** Ended games the core waits for while the match history lags. */
  private readonly waitingIds = new Set<number>();
  /** Ended games whose data could not be read, latest last. */
  private readonly unreadable = new Map<number, Failure>();

  constructor(private readonly deps: ControllerDeps) {
    super(initialState());
  }

  start(): Promise<void> {
    if (!this.deps.onGameEvent) return this.poll();
    return this.startWatching().then((watching) => (watching ? undefined : this.poll()));
  }

  async retryConnection(): Promise<void> {
    if (!this.watching) {
      const tried = this.state.connStatus === 'disconnected' && !this.polling;
      await this.poll();
      if (tried) this.userTryEnded();
      return;
    }
    if (this.state.connecting || this.stopped) return;
    this.update({ connecting: true });
    try {
      // The core tries discovery and the connection now and answers once it knows.
      const status = await this.deps.callCommand('reconnect');
      if (!this.stopped && status !== null && typeof status === 'object') this.applyWatchState(status as GameEvent);
    } catch {
      await this.refreshWatchState();
    } finally {
      this.update({ connecting: false });
      this.userTryEnded();
    }
  }

  /** Called when the page stops being seen (the window closed to the tray, or minimised). */
  pageHidden(): void {
    // A result that waited behind another page is what the user finds on coming back.
    if (this.watching && this.state.resultWaiting && this.waitingRecord && !this.state.loading)
      this.showRecorded(this.waitingRecord, false);
  }

  viewLastGame(): Promise<void> {
    return this.openGame(undefined);
  }

  viewGame(gameId: number): Promise<void> {
    return this.openGame(gameId);
  }

  async loadHistory(): Promise<void> {
    this.navigate('history');
    const g = this.generation;
    this.update({ historyLoading: true, matchList: [] });
    try {
      const list = await this.deps.callCommand('get_match_list');
      if (this.isCurrent(g)) this.update({ matchList: Array.isArray(list) ? (list as MatchSummary[]) : [] });
    } catch (e) {
      if (this.isCurrent(g)) this.update({ actionError: { action: 'history', failure: failureOf(e) } });
    } finally {
      if (this.isCurrent(g)) this.update({ historyLoading: false });
    }
  }

  /** Opens the result that waits behind the page the user is reading. */
  async openWaitingResult(): Promise<void> {
    if (!this.state.resultWaiting || this.state.loading || this.state.historyLoading) return;
    if (this.watching && this.waitingRecord) {
      this.showRecorded(this.waitingRecord, false);
      return;
    }
    await this.openEndOfGame();
  }

  /** The game whose data could not be read is asked for once more. */
  async retryUnreadable(): Promise<void> {
    const shown = this.state.unreadableGame;
    if (!shown) return;
    try {
      await this.deps.callCommand('retry_game', { gameId: shown.gameId });
    } catch {
      // Not waited for any more (recorded or given up meanwhile): the state says so.
      await this.refreshWatchState();
    }
  }

  /** Shows the ledger page; its data is the ledger model's. */
  openLedger(): void {
    const from = this.state.page === 'history' ? 'history' : 'status';
    this.navigate('ledger');
    this.update({ ledgerFrom: from });
  }

  goBack(): void {
    const { page, cameFrom, ledgerFrom } = this.state;
    if (page === 'result' && cameFrom !== 'status') {
      this.navigate(cameFrom);
    } else if (page === 'ledger' && ledgerFrom === 'history') {
      this.navigate('history');
    } else {
      this.goHome();
    }
  }

  /** A game of the page on show was settled (again): the page shows the stored verdict. */
  setSettlement(gameId: number, settlement: Settlement): void {
    const r = this.state.gameResult;
    if (r && r.gameId === gameId) this.update({ gameResult: { ...r, settlement } });
  }

  goHome(): void {
    this.navigate('status');
    this.update({ gameResult: null });
    // A game that ended while another page was read opens as the user comes back.
    if (this.state.resultWaiting) void this.openWaitingResult();
  }

  openSettings(): void {
    this.navigate('settings');
  }

  /** The next game begins: a result that opened by itself gives way to the status page, and nothing else opens. */
  private closeAutoOpened(): void {
    this.navigate('status');
    this.update({ gameResult: null });
  }

  stop(): void {
    this.stopped = true;
    this.generation += 1;
    this.cancelTimer();
    this.cancelHint();
    if (this.waitingTimer !== null) this.deps.timers.clear(this.waitingTimer);
    this.waitingTimer = null;
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  // ---- the core's watch ----

  private async startWatching(): Promise<boolean> {
    if (!this.deps.onGameEvent) return false;
    // Listening first: what happens while the state is asked for is kept and
    // applied after it, in order.
    const early: GameEvent[] = [];
    this.unsubscribe = this.deps.onGameEvent((e) => (this.watching ? this.onGameEvent(e) : early.push(e)));
    let status: unknown;
    try {
      status = await this.deps.callCommand('get_watch_state');
    } catch {
      status = null;
    }
    if (this.stopped || status === null || typeof status !== 'object') {
      this.unsubscribe();
      this.unsubscribe = null;
      return false;
    }
    this.watching = true;
    this.applyWatchState(status as GameEvent);
    // A game recorded while the page loaded.
    const last = (status as GameEvent).lastRecorded;
    if (isRecord(last)) void this.onRecorded(last);
    for (const e of early) this.onGameEvent(e);
    return true;
  }

  private async refreshWatchState(): Promise<void> {
    try {
      const status = await this.deps.callCommand('get_watch_state');
      if (status !== null && typeof status === 'object') this.applyWatchState(status as GameEvent);
    } catch {
      // The next event brings the state anyway.
    }
  }

  private applyWatchState(status: GameEvent): void {
    this.applyConnection({ ...status, state: status.connection });
    const phase = asText(status.phase);
    if (phase !== '') this.applyPhase(phase);
    if (Array.isArray(status.waiting)) {
      this.waitingIds.clear();
      for (const id of status.waiting) if (gameIdOf(id) !== null) this.waitingIds.add(id as number);
    }
    if (Array.isArray(status.unreadable)) {
      this.unreadable.clear();
      for (const told of status.unreadable) this.noteUnreadable((told ?? {}) as GameEvent);
    }
    this.showWaits();
  }

  private noteUnreadable(e: GameEvent): void {
    const id = gameIdOf(e.gameId);
    if (id === null) return;
    this.waitingIds.delete(id);
    this.unreadable.delete(id);
    this.unreadable.set(id, failureFrom(e.reason, e.errorKind) ?? { kind: null, text: '' });
  }

  /** The game is no longer waited for (recorded or given up): its lines go. */
  private endWait(gameId: unknown): void {
    const id = gameIdOf(gameId);
    if (id === null) return;
    this.waitingIds.delete(id);
    this.unreadable.delete(id);
    this.showWaits();
  }

  private showWaits(): void {
    let last: UnreadableGame | null = null;
    for (const [gameId, failure] of this.unreadable) last = { gameId, failure };
    const shown = this.state.unreadableGame;
    const same = shown && last && shown.gameId === last.gameId && shown.failure.text === last.failure.text;
    this.update({ gameWaiting: this.waitingIds.size > 0, unreadableGame: same ? shown : last });
  }

  private onGameEvent(e: GameEvent): void {
    if (this.stopped || !this.watching) return;
    switch (e.event) {
      case 'connection':
        this.applyConnection(e);
        break;
      case 'phase':
        this.applyPhase(asText(e.phase));
        break;
      case 'champ-select':
        this.update({ champSelectRecorded: true });
        break;
      case 'game-waiting': {
        const id = gameIdOf(e.gameId);
        if (id !== null) this.waitingIds.add(id);
        this.showWaits();
        break;
      }
      case 'game-unreadable':
        this.noteUnreadable(e);
        this.showWaits();
        break;
      case 'game-given-up':
        this.endWait(e.gameId);
        break;
      case 'game-recorded':
        this.endWait(e.gameId);
        if (isRecord(e.record)) void this.onRecorded(e.record);
        break;
      case 'game-saved':
        if (isRecord(e.record)) this.onSaved(e.record);
        break;
      case 'game-corrected':
        if (isRecord(e.record) && this.state.gameResult?.gameId === e.record.gameId)
          this.update({ gameResult: e.record });
        if (isRecord(e.record) && this.waitingRecord?.gameId === e.record.gameId) this.waitingRecord = e.record;
        break;
    }
  }

  private applyConnection(e: GameEvent): void {
    if (e.state === 'connected') {
      const name = asText(e.summonerName);
      const error = failureFrom(e.error, e.errorKind);
      // An answer that did not come in time is a slow client, not a refusing one.
      const slow = error !== null && isUnanswered(error);
      this.update({
        connStatus: 'connected',
        summonerName: name !== '' ? name : this.state.summonerName,
        connectionError: null,
        clientError: slow ? null : error,
        slowError: slow ? error : null,
      });
      this.connected();
    } else {
      this.update({
        connStatus: 'disconnected',
        gamePhase: '',
        connectionError: failureFrom(e.error, e.errorKind),
        clientError: null,
        slowError: null,
        champSelectRecorded: false,
      });
      this.disconnected();
    }
  }

  private connected(): void {
    this.cancelHint();
    this.update({ adminHint: false });
  }

  /** The hint's clock starts at the first failed try and runs while no try succeeds. */
  private disconnected(): void {
    if (this.stopped || this.hintTimer !== null || this.state.adminHint) return;
    this.hintTimer = this.deps.timers.set(() => {
      this.hintTimer = null;
      if (this.state.connStatus === 'disconnected') this.update({ adminHint: true });
    }, ADMIN_HINT_AFTER_MS);
  }

  private cancelHint(): void {
    if (this.hintTimer !== null) {
      this.deps.timers.clear(this.hintTimer);
      this.hintTimer = null;
    }
  }

  /** The user's own try that found no client is reason enough for the hint. */
  private userTryEnded(): void {
    if (!this.stopped && this.state.connStatus === 'disconnected') {
      this.cancelHint();
      this.update({ adminHint: true });
    }
  }

  private applyPhase(phase: string): void {
    this.update({ gamePhase: phase });
    if (phase !== 'ChampSelect') this.update({ champSelectRecorded: false });
    // A result page that opened by itself closes when the next game begins.
    if (this.autoOpened && autoClosePhases.includes(phase)) this.closeAutoOpened();
  }

  /**
   * A game whose save had failed is in the history file now, with the
   * settlement made meanwhile: the notice goes wherever the game is shown.
   */
  private onSaved(record: GameResult): void {
    const shown = this.state.gameResult;
    if (shown && shown.gameId === record.gameId) {
      const { historyError: _e, historyErrorKind: _k, ...rest } = shown;
      this.update({ gameResult: { ...rest, ...record, settlement: record.settlement ?? shown.settlement } });
    }
    const waiting = this.waitingRecord;
    if (waiting && waiting.gameId === record.gameId)
      this.waitingRecord = { ...record, settlement: record.settlement ?? waiting.settlement };
    this.deps.onGameStored?.(record.gameId);
  }

  /** The core has recorded a game: show it now, or mark it when the user reads another page. */
  private async onRecorded(record: GameResult): Promise<void> {
    if (this.recordedSeen.has(record.gameId)) return;
    this.recordedSeen.add(record.gameId);
    this.endWait(record.gameId);
    try {
      this.deps.onGameRecorded?.(record);
    } catch {
      // Settling is the page's extra; the game is stored either way.
    }
    // Settled under the choice of this moment, before it is shown or marked.
    record = await this.settle(record);
    if (this.stopped) return;
    if (record.gameId === this.lastShownGameId) return;
    let reading = this.state.page !== 'status' || this.state.loading || this.state.historyLoading;
    if (reading) {
      try {
        reading = await this.deps.isWindowInFront();
      } catch {
        reading = true;
      }
    }
    if (this.stopped) return;
    if (reading) {
      this.waitingRecord = record;
      this.update({ resultWaiting: true });
      this.checkWaitingLater();
      return;
    }
    this.showRecorded(record, true);
  }

  /**
   * Not every web view tells the page that its window was closed to the tray;
   * the window is asked now and then while a result waits.
   */
  private checkWaitingLater(): void {
    if (this.stopped || this.waitingTimer !== null) return;
    this.waitingTimer = this.deps.timers.set(() => {
      this.waitingTimer = null;
      if (this.stopped || !this.state.resultWaiting || !this.waitingRecord) return;
      this.deps.isWindowInFront().then(
        (inFront) => (inFront ? this.checkWaitingLater() : this.pageHidden()),
        () => this.checkWaitingLater(),
      );
    }, WAITING_CHECK_MS);
  }

  private showRecorded(record: GameResult, bringToFront: boolean): void {
    this.lastShownGameId = record.gameId;
    this.waitingRecord = null;
    this.update({ resultWaiting: false });
    this.navigate('result');
    this.update({ cameFrom: 'status', gameResult: record });
    this.autoOpened = true;
    if (bringToFront) this.deps.showWindow().catch(() => undefined);
  }

  // ---- internals ----

  private update(patch: Partial<PageState>): void {
    // After stop the state is frozen: no late reply may change what was shown.
    if (this.stopped) return;
    // Most polls change nothing; the page is not rendered again for them.
    this.setChanged(patch);
  }

  private navigate(page: PageName): void {
    this.generation += 1;
    this.autoOpened = false;
    this.update({ page, loading: false, historyLoading: false, actionError: null });
  }

  private isCurrent(g: number): boolean {
    return !this.stopped && this.generation === g;
  }

  private cancelTimer(): void {
    if (this.pollTimer !== null) {
      this.deps.timers.clear(this.pollTimer);
      this.pollTimer = null;
    }
  }

  private async poll(): Promise<void> {
    if (this.stopped || this.polling) return;
    this.cancelTimer();
    this.polling = true;
    try {
      await this.cycle();
      if (!this.stopped) {
        this.failedCycles = 0;
        this.update({ slowError: null });
      }
    } catch (e) {
      // The connection or phase request, or the window query, failed.
      if (!this.stopped) this.cycleFailed(failureOf(e));
    } finally {
      this.polling = false;
      this.update({ connecting: false });
      if (!this.stopped) {
        const delay = this.state.connStatus === 'connected' ? POLL_CONNECTED_MS : POLL_DISCONNECTED_MS;
        this.pollTimer = this.deps.timers.set(() => {
          this.pollTimer = null;
          void this.poll();
        }, delay);
      }
    }
  }

  /** A passing hiccup keeps the last known state; a client that is gone, or keeps failing, is disconnected. */
  private cycleFailed(failure: Failure): void {
    this.failedCycles += 1;
    const passing =
      this.state.connStatus === 'connected' &&
      !isClientGone(failure) &&
      this.failedCycles < DISCONNECT_AFTER_FAILED_CYCLES;
    if (passing) {
      this.update({ slowError: failure });
      return;
    }
    this.failedCycles = 0;
    this.update({
      connStatus: 'disconnected',
      gamePhase: '',
      connectionError: failure,
      slowError: null,
      champSelectRecorded: false,
      resultWaiting: false,
    });
    this.disconnected();
  }

  /** One poll cycle; a throw means the client did not answer as it should. */
  private async cycle(): Promise<void> {
    if (this.state.connStatus === 'disconnected') {
      this.update({ connecting: true });
      const name = await this.deps.callCommand('check_connection');
      if (this.stopped) return;
      this.update({ summonerName: asText(name), connStatus: 'connected', connectionError: null });
      this.connected();
    }

    const phase = asText(await this.deps.callCommand('get_gameflow_phase'));
    if (this.stopped) return;
    this.update({ gamePhase: phase });
    if (phase !== 'EndOfGame') {
      this.endOfGameHandled = false;
      this.recordedWhileReading = false;
      this.update({ resultWaiting: false });
    }
    if (phase === 'ChampSelect') {
      let recorded = true;
      try {
        await this.deps.callCommand('capture_champ_select');
      } catch {
        // The pick order is a convenience; the poll goes on without it.
        recorded = false;
      }
      if (this.stopped) return;
      this.update({ champSelectRecorded: recorded });
    } else {
      this.update({ champSelectRecorded: false });
    }
    if (this.stopped) return;

    // A result page that opened by itself closes when the next game begins.
    if (this.autoOpened && autoClosePhases.includes(phase)) this.closeAutoOpened();

    if (phase !== 'EndOfGame' || this.endOfGameHandled) return;
    if (this.state.loading || this.state.historyLoading) return;
    // Someone reading another page in a visible window is not disturbed.
    if (this.state.page !== 'status' && (await this.deps.isWindowInFront())) {
      if (this.stopped) return;
      this.update({ resultWaiting: true });
      await this.recordWhileReading();
      return;
    }
    if (this.stopped) return;
    await this.openEndOfGame();
  }

  /** The settling every recorded game goes through, whichever way the page learnt of it. */
  private async settle(result: GameResult): Promise<GameResult> {
    try {
      return await settleRecorded(this.deps.callCommand, result, (this.deps.choice ?? (() => DEFAULT_CHOICE))());
    } finally {
      // The game is in the history either way; an open ledger counts it now,
      // and an open list of recent games shows it with its payers.
      if (!this.stopped && result && typeof result.gameId === 'number') {
        this.deps.onGameStored?.(result.gameId);
        void this.refreshHistoryList();
      }
    }
  }

  /** The list of recent games read again in place, without the loading line, while it is on show. */
  private async refreshHistoryList(): Promise<void> {
    if (this.state.page !== 'history' || this.state.historyLoading) return;
    const g = this.generation;
    try {
      const list = await this.deps.callCommand('get_match_list');
      if (this.isCurrent(g) && Array.isArray(list)) this.update({ matchList: list as MatchSummary[] });
    } catch {
      // The list on show stays; the next visit reads it again.
    }
  }

  /**
   * The game is recorded and settled under the choice of this moment even
   * while another page is read; its result opens later, on request or once
   * the status page is back. A failure is tried again on the next cycle.
   */
  private async recordWhileReading(): Promise<void> {
    if (this.recordedWhileReading) return;
    try {
      const result = (await this.deps.callCommand('get_damage_ranking')) as GameResult | null;
      if (this.stopped || !result || result.gameId === this.lastShownGameId) return;
      // Once recorded it is not asked again, settled or not: a game that cannot
      // be stored would fail the same way every cycle.
      this.recordedWhileReading = true;
      await this.settle(result);
    } catch {
      // Not ready yet: the next cycle asks again.
    }
  }

  private async openEndOfGame(): Promise<void> {
    const g = this.generation;
    this.update({ loading: true });
    try {
      const fetched = (await this.deps.callCommand('get_damage_ranking')) as GameResult;
      const isNew = !this.stopped && !!fetched && fetched.gameId !== this.lastShownGameId;
      // Settled even when the user went elsewhere meanwhile: the game is recorded now.
      const result = isNew ? await this.settle(fetched) : null;
      if (isNew) this.recordedWhileReading = true;
      if (this.isCurrent(g) && result && result.gameId !== this.lastShownGameId) {
        this.endOfGameHandled = true;
        this.lastShownGameId = result.gameId;
        this.update({ resultWaiting: false });
        this.navigate('result');
        this.update({ cameFrom: 'status', gameResult: result });
        this.autoOpened = true;
        this.deps.showWindow().catch(() => undefined);
      }
    } catch (e) {
      if (this.isCurrent(g)) this.update({ actionError: { action: 'notReady', failure: failureOf(e) } });
    } finally {
      if (this.isCurrent(g)) this.update({ loading: false });
    }
  }

  private async openGame(gameId: number | undefined): Promise<void> {
    if (this.state.loading || this.state.historyLoading) return;
    const page = this.state.page;
    const origin = page === 'history' || page === 'ledger' ? page : 'status';
    const g = ++this.generation;
    this.update({ loading: true, actionError: null });
    try {
      // "上一局" records the game when the core has not yet: it is settled like any recorded game.
      const result =
        gameId === undefined
          ? await this.settle((await this.deps.callCommand('get_damage_ranking')) as GameResult)
          : await this.deps.callCommand('get_game_result', { gameId });
      if (this.isCurrent(g)) {
        this.navigate('result');
        this.update({ gameResult: result as GameResult, cameFrom: origin });
        // The game behind the mark, opened another way, has been seen.
        if (this.waitingRecord && this.waitingRecord.gameId === (result as GameResult).gameId) {
          this.waitingRecord = null;
          this.update({ resultWaiting: false });
        }
      }
    } catch (e) {
      if (this.isCurrent(g)) this.update({ actionError: { action: 'openGame', failure: failureOf(e) } });
    } finally {
      if (this.isCurrent(g)) this.update({ loading: false });
    }
  }
}
