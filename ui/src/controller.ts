// The only part of the page that talks to the core: polls connection and
// phase, captures champion select, opens a finished game's result by itself
// and carries out the user's navigation.

import type { Args, CommandName } from './bridge';
import { isClientGone } from './errors';
import { settleRecorded, type Choice } from './settle';
import { errorText, type GameResult, type MatchSummary, type PageName, type Settlement, type Timers } from './types';

export interface PageState {
  page: PageName;
  cameFrom: 'status' | 'history' | 'ledger';
  /** Where the ledger's back button leads. */
  ledgerFrom: 'status' | 'history';
  connStatus: 'connected' | 'disconnected';
  summonerName: string;
  gamePhase: string;
  connectionError: string;
  /** The error of the last failed cycle while the client is still shown as connected. */
  slowError: string;
  errorMsg: string;
  loading: boolean;
  historyLoading: boolean;
  connecting: boolean;
  gameResult: GameResult | null;
  matchList: MatchSummary[];
  /** The pick order of the champion select on now has been captured. */
  champSelectRecorded: boolean;
  /** A game ended while the user was reading another page; its result is not open yet. */
  resultWaiting: boolean;
}

export interface ControllerDeps {
  callCommand(name: CommandName, args?: Args): Promise<unknown>;
  showWindow(): Promise<void>;
  isWindowInFront(): Promise<boolean>;
  timers: Timers;
  /** The rule and mode chosen now: a game recorded now is settled under them. */
  choice?: () => Choice;
}

const DEFAULT_CHOICE: Choice = { ruleId: 'classic', fourPlayerMode: 'team' };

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

export const PREFIX_NOT_READY = '结算数据暂未就绪，将自动重试。';
export const PREFIX_OPEN_FAILED = '读取对局失败，请稍后重试。';
export const PREFIX_HISTORY_FAILED = '历史记录暂时不可用，请确认客户端已连接。';

export function initialState(): PageState {
  return {
    page: 'status',
    cameFrom: 'status',
    ledgerFrom: 'status',
    connStatus: 'disconnected',
    summonerName: '',
    gamePhase: '',
    connectionError: '',
    slowError: '',
    errorMsg: '',
    loading: false,
    historyLoading: false,
    connecting: false,
    gameResult: null,
    matchList: [],
    champSelectRecorded: false,
    resultWaiting: false,
  };
}

const asText = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));

export class PageController {
  private _state: PageState = initialState();
  private readonly listeners = new Set<(s: PageState) => void>();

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

  constructor(private readonly deps: ControllerDeps) {}

  get state(): PageState {
    return this._state;
  }

  subscribe(listener: (s: PageState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  start(): Promise<void> {
    return this.poll();
  }

  retryConnection(): Promise<void> {
    return this.poll();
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
      if (this.isCurrent(g)) this.update({ errorMsg: PREFIX_HISTORY_FAILED + errorText(e) });
    } finally {
      if (this.isCurrent(g)) this.update({ historyLoading: false });
    }
  }

  /** Opens the result that waits behind the page the user is reading. */
  async openWaitingResult(): Promise<void> {
    if (!this._state.resultWaiting || this._state.loading || this._state.historyLoading) return;
    await this.openEndOfGame();
  }

  /** Shows the ledger page; its data is the ledger model's. */
  openLedger(): void {
    const from = this._state.page === 'history' ? 'history' : 'status';
    this.navigate('ledger');
    this.update({ ledgerFrom: from });
  }

  goBack(): void {
    const { page, cameFrom, ledgerFrom } = this._state;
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
    const r = this._state.gameResult;
    if (r && r.gameId === gameId) this.update({ gameResult: { ...r, settlement } });
  }

  goHome(): void {
    this.navigate('status');
    this.update({ gameResult: null });
  }

  openSettings(): void {
    this.navigate('settings');
  }

  stop(): void {
    this.stopped = true;
    this.generation += 1;
    this.cancelTimer();
  }

  // ---- internals ----

  private update(patch: Partial<PageState>): void {
    // After stop the state is frozen: no late reply may change what was shown.
    if (this.stopped) return;
    // Most polls change nothing; the page is not rendered again for them.
    const current = this._state as unknown as Record<string, unknown>;
    if (Object.entries(patch).every(([k, v]) => Object.is(current[k], v))) return;
    this._state = { ...this._state, ...patch };
    for (const l of this.listeners) l(this._state);
  }

  private navigate(page: PageName): void {
    this.generation += 1;
    this.autoOpened = false;
    this.update({ page, loading: false, historyLoading: false, errorMsg: '' });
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
        this.update({ slowError: '' });
      }
    } catch (e) {
      // The connection or phase request, or the window query, failed.
      if (!this.stopped) this.cycleFailed(errorText(e));
    } finally {
      this.polling = false;
      this.update({ connecting: false });
      if (!this.stopped) {
        const delay = this._state.connStatus === 'connected' ? POLL_CONNECTED_MS : POLL_DISCONNECTED_MS;
        this.pollTimer = this.deps.timers.set(() => {
          this.pollTimer = null;
          void this.poll();
        }, delay);
      }
    }
  }

  /** A passing hiccup keeps the last known state; a client that is gone, or keeps failing, is disconnected. */
  private cycleFailed(text: string): void {
    this.failedCycles += 1;
    const passing =
      this._state.connStatus === 'connected' &&
      !isClientGone(text) &&
      this.failedCycles < DISCONNECT_AFTER_FAILED_CYCLES;
    if (passing) {
      this.update({ slowError: text });
      return;
    }
    this.failedCycles = 0;
    this.update({
      connStatus: 'disconnected',
      gamePhase: '',
      connectionError: text,
      slowError: '',
      champSelectRecorded: false,
      resultWaiting: false,
    });
  }

  /** One poll cycle; a throw means the client did not answer as it should. */
  private async cycle(): Promise<void> {
    if (this._state.connStatus === 'disconnected') {
      this.update({ connecting: true });
      const name = await this.deps.callCommand('check_connection');
      if (this.stopped) return;
      this.update({ summonerName: asText(name), connStatus: 'connected', connectionError: '' });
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
    if (this.autoOpened && autoClosePhases.includes(phase)) this.goHome();

    if (phase !== 'EndOfGame' || this.endOfGameHandled) return;
    if (this._state.loading || this._state.historyLoading) return;
    // Someone reading another page in a visible window is not disturbed.
    if (this._state.page !== 'status' && (await this.deps.isWindowInFront())) {
      if (this.stopped) return;
      this.update({ resultWaiting: true });
      await this.recordWhileReading();
      return;
    }
    if (this.stopped) return;
    await this.openEndOfGame();
  }

  /** The settling every recorded game goes through, whichever way the page learnt of it. */
  private settle(result: GameResult): Promise<GameResult> {
    return settleRecorded(this.deps.callCommand, result, (this.deps.choice ?? (() => DEFAULT_CHOICE))());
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
      if (this.isCurrent(g)) this.update({ errorMsg: PREFIX_NOT_READY + errorText(e) });
    } finally {
      if (this.isCurrent(g)) this.update({ loading: false });
    }
  }

  private async openGame(gameId: number | undefined): Promise<void> {
    if (this._state.loading || this._state.historyLoading) return;
    const page = this._state.page;
    const origin = page === 'history' || page === 'ledger' ? page : 'status';
    const g = ++this.generation;
    this.update({ loading: true, errorMsg: '' });
    try {
      // "上一局" records the game when the core has not yet: it is settled like any recorded game.
      const result =
        gameId === undefined
          ? await this.settle((await this.deps.callCommand('get_damage_ranking')) as GameResult)
          : await this.deps.callCommand('get_game_result', { gameId });
      if (this.isCurrent(g)) {
        this.navigate('result');
        this.update({ gameResult: result as GameResult, cameFrom: origin });
      }
    } catch (e) {
      if (this.isCurrent(g)) this.update({ errorMsg: PREFIX_OPEN_FAILED + errorText(e) });
    } finally {
      if (this.isCurrent(g)) this.update({ loading: false });
    }
  }
}
