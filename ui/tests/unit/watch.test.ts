import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ADMIN_HINT_AFTER_MS,
  GAME_UNREADABLE_TEXT,
  GAME_WAITING_TEXT,
  PageController,
  WAITING_CHECK_MS,
  type GameEvent,
} from '../../src/models/controller';
import { browserTimers, type GameResult } from '../../src/types';
import { fiveFriends } from '../../demo/fixtures';
import { advance, deferred, FakeCore, flush } from './helpers';

// The page driven by the core's own watch: events in, no polling.

interface Harness {
  core: FakeCore;
  ctl: PageController;
  send(e: GameEvent): void;
  window: { inFront: boolean; shown: number };
  recorded: GameResult[];
}

function harness(status: GameEvent = { connection: 'connected', summonerName: '夜半听风', error: '', phase: 'Lobby' }): Harness {
  const core = new FakeCore()
    .value('get_watch_state', status)
    .value('get_match_list', [])
    .value('get_damage_ranking', fiveFriends);
  const window = { inFront: true, shown: 0 };
  let listener: ((e: GameEvent) => void) | null = null;
  const recorded: GameResult[] = [];
  const ctl = new PageController({
    callCommand: core.callCommand,
    showWindow: async () => {
      window.shown += 1;
    },
    isWindowInFront: async () => window.inFront,
    timers: browserTimers,
    onGameEvent: (l) => {
      listener = l;
      return () => {
        listener = null;
      };
    },
    onGameRecorded: (r) => recorded.push(r),
  });
  return { core, ctl, send: (e) => listener?.(e), window, recorded };
}

const recordedEvent = (gameId: number): GameEvent => ({
  event: 'game-recorded',
  gameId,
  source: 'end-of-game',
  record: { ...fiveFriends, gameId },
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the core watch', () => {
  it('takes the state from the core and polls nothing', async () => {
    const h = harness();
    await h.ctl.start();
    expect(h.ctl.state).toMatchObject({ connStatus: 'connected', summonerName: '夜半听风', gamePhase: 'Lobby' });
    await advance(60_000);
    expect(h.core.calls.map((c) => c.name)).toEqual(['get_watch_state']);
    h.send({ event: 'phase', phase: 'ChampSelect' });
    h.send({ event: 'champ-select', gameId: 1, floors: { '12': 1 }, complete: false });
    expect(h.ctl.state).toMatchObject({ gamePhase: 'ChampSelect', champSelectRecorded: true });
  });

  it.each([
    { where: 'status page, window in front', page: 'status', inFront: true, opens: true },
    { where: 'status page, window hidden', page: 'status', inFront: false, opens: true },
    { where: 'ledger read in front', page: 'ledger', inFront: true, opens: false },
    { where: 'history, window hidden', page: 'history', inFront: false, opens: true },
  ])('a recorded game on the $where: opens=$opens', async ({ page, inFront, opens }) => {
    const h = harness();
    await h.ctl.start();
    if (page === 'ledger') h.ctl.openLedger();
    if (page === 'history') await h.ctl.loadHistory();
    h.window.inFront = inFront;
    h.send(recordedEvent(42));
    await flush();
    expect(h.recorded.map((r) => r.gameId)).toEqual([42]);
    if (opens) {
      expect(h.ctl.state).toMatchObject({ page: 'result', resultWaiting: false });
      expect(h.ctl.state.gameResult?.gameId).toBe(42);
      expect(h.window.shown).toBe(1);
    } else {
      expect(h.ctl.state).toMatchObject({ page, resultWaiting: true });
      // The mark opens the recorded game itself: nothing is fetched again.
      await h.ctl.openWaitingResult();
      expect(h.ctl.state.page).toBe('result');
      expect(h.ctl.state.gameResult?.gameId).toBe(42);
      expect(h.core.calls.map((c) => c.name)).not.toContain('get_damage_ranking');
    }
    // The next game's champion select closes a result that opened by itself.
    h.send({ event: 'phase', phase: 'ChampSelect' });
    expect(h.ctl.state.page).toBe('status');
  });

  it('tells of every stored game, and the mark goes once its game is opened another way', async () => {
    const h = harness();
    const stored: number[] = [];
    const ctl = new PageController({
      callCommand: h.core.callCommand,
      showWindow: async () => undefined,
      isWindowInFront: async () => true,
      timers: browserTimers,
      onGameEvent: (l) => {
        h.send = l;
        return () => undefined;
      },
      onGameStored: (id) => stored.push(id),
    });
    h.core.value('get_game_result', { ...fiveFriends, gameId: 42 });
    await ctl.start();
    ctl.openLedger();
    h.send(recordedEvent(42));
    await flush();
    expect(stored).toEqual([42]);
    expect(ctl.state).toMatchObject({ page: 'ledger', resultWaiting: true });
    await ctl.viewGame(42);
    expect(ctl.state).toMatchObject({ page: 'result', resultWaiting: false });
    expect(ctl.state.gameResult?.gameId).toBe(42);
  });

  it('reads the open list of recent games again when a game is stored, without the loading line', async () => {
    const h = harness();
    await h.ctl.start();
    await h.ctl.loadHistory();
    h.window.inFront = true;
    const listed = { gameId: 42, gameMode: 'CLASSIC', gameDuration: 1500, timestamp: 1, settlement: null };
    h.core.value('get_match_list', [listed]);
    const shown: boolean[] = [];
    h.ctl.subscribe((s) => shown.push(s.historyLoading));
    h.send(recordedEvent(42));
    await flush();
    expect(h.ctl.state).toMatchObject({ page: 'history', resultWaiting: true });
    expect(h.ctl.state.matchList.map((m) => m.gameId)).toEqual([42]);
    expect(shown).not.toContain(true);
  });

  it('waits calmly for late game data, and corrects the shown result', async () => {
    const h = harness();
    await h.ctl.start();
    h.send({ event: 'game-waiting', gameId: 42, reason: '对局记录尚未更新' });
    expect(h.ctl.state).toMatchObject({ gameWaiting: true, actionError: null });
    expect(GAME_WAITING_TEXT).toBe('对局数据还在路上，会自动补上');
    h.send(recordedEvent(42));
    await flush();
    expect(h.ctl.state.gameWaiting).toBe(false);
    const corrected = { ...fiveFriends, gameId: 42, gameDuration: 1234 };
    h.send({ event: 'game-corrected', gameId: 42, record: corrected });
    expect(h.ctl.state.gameResult?.gameDuration).toBe(1234);
  });

  it.each([
    { event: { event: 'connection', state: 'connected', via: 'socket', summonerName: '', error: 'API /lol-summoner/v1/current-summoner 返回 503 Service Unavailable', errorKind: 'client_error' }, conn: 'connected', clientError: true, slow: false },
    { event: { event: 'connection', state: 'connected', via: 'polling', summonerName: '', error: 'error sending request for url (https://127.0.0.1:1/x)', errorKind: 'no_answer' }, conn: 'connected', clientError: false, slow: true },
    { event: { event: 'connection', state: 'disconnected', via: '', summonerName: '', error: '所有检测方式均失败:\nx', errorKind: 'client_not_found' }, conn: 'disconnected', clientError: false, slow: false },
  ])('connection $conn ($event.errorKind)', async ({ event, conn, clientError, slow }) => {
    const h = harness();
    await h.ctl.start();
    h.send(event);
    expect(h.ctl.state.connStatus).toBe(conn);
    expect(h.ctl.state.clientError !== null).toBe(clientError);
    // An answer that did not come is a slow client, told by the kind the core named.
    expect(h.ctl.state.slowError).toEqual(slow ? { text: event.error, kind: event.errorKind } : null);
    if (conn === 'disconnected') expect(h.ctl.state.connectionError).toEqual({ text: event.error, kind: event.errorKind });
    // The name of the user stays while the client is there.
    if (conn === 'connected') expect(h.ctl.state.summonerName).toBe('夜半听风');
  });

  it.each([
    { how: 'an event while the state is asked for', early: true },
    { how: 'the state of a page that loaded late', early: false },
  ])('a game recorded as the page starts opens once: $how', async ({ early }) => {
    const status = { connection: 'connected', summonerName: '夜半听风', error: '', phase: 'EndOfGame' };
    const h = harness(early ? status : { ...status, lastRecorded: { ...fiveFriends, gameId: 42 } });
    h.core.value('get_watch_state', early ? status : { ...status, lastRecorded: { ...fiveFriends, gameId: 42 } }, 100);
    const started = h.ctl.start();
    if (early) h.send(recordedEvent(42));
    await advance(100);
    await started;
    await flush();
    h.send(recordedEvent(42));
    await flush();
    expect(h.ctl.state.page).toBe('result');
    expect(h.ctl.state.gameResult?.gameId).toBe(42);
    expect(h.recorded.map((r) => r.gameId)).toEqual([42]);
  });

  it('falls back to polling when the program has no watch', async () => {
    const h = harness();
    h.core.fail('get_watch_state', '未知命令');
    h.core.value('check_connection', 'me').value('get_gameflow_phase', 'Lobby');
    void h.ctl.start();
    await flush();
    await advance(3000);
    expect(h.core.calls.map((c) => c.name)).toContain('get_gameflow_phase');
  });
});

describe('a result that waited behind another page', () => {
  // The user reads `page` in a visible window when the game is recorded.
  async function waitingOn(page: 'ledger' | 'settings' | 'history'): Promise<Harness> {
    const h = harness();
    await h.ctl.start();
    if (page === 'ledger') h.ctl.openLedger();
    if (page === 'settings') h.ctl.openSettings();
    if (page === 'history') await h.ctl.loadHistory();
    h.send(recordedEvent(42));
    await flush();
    expect(h.ctl.state).toMatchObject({ page, resultWaiting: true });
    return h;
  }

  it.each([
    { page: 'ledger', how: 'back', leave: (c: PageController) => c.goBack() },
    { page: 'settings', how: 'back', leave: (c: PageController) => c.goBack() },
    { page: 'history', how: 'back', leave: (c: PageController) => c.goBack() },
    { page: 'ledger', how: 'home', leave: (c: PageController) => c.goHome() },
  ] as const)('opens as the user comes back from the $page ($how)', async ({ page, leave }) => {
    const h = await waitingOn(page);
    leave(h.ctl);
    await flush();
    expect(h.ctl.state).toMatchObject({ page: 'result', resultWaiting: false, cameFrom: 'status' });
    expect(h.ctl.state.gameResult?.gameId).toBe(42);
    // The user is at the window already: it is not pushed forward again.
    expect(h.window.shown).toBe(0);
    // Seen once: back from it is the status page, without the mark.
    h.ctl.goBack();
    expect(h.ctl.state).toMatchObject({ page: 'status', resultWaiting: false });
  });

  it('opens when the window is closed to the tray, without bringing it back', async () => {
    const h = await waitingOn('ledger');
    h.ctl.pageHidden();
    expect(h.ctl.state).toMatchObject({ page: 'result', resultWaiting: false });
    expect(h.ctl.state.gameResult?.gameId).toBe(42);
    expect(h.window.shown).toBe(0);
  });

  it('opens once the window is found hidden, where the page is not told', async () => {
    const h = await waitingOn('settings');
    await advance(WAITING_CHECK_MS * 3);
    expect(h.ctl.state.page).toBe('settings');
    h.window.inFront = false;
    await advance(WAITING_CHECK_MS);
    expect(h.ctl.state).toMatchObject({ page: 'result', resultWaiting: false });
    expect(h.window.shown).toBe(0);
  });

  it('a hidden page with nothing waiting stays as it is', async () => {
    const h = harness();
    await h.ctl.start();
    h.ctl.openSettings();
    h.ctl.pageHidden();
    expect(h.ctl.state.page).toBe('settings');
  });

  it('the next game beginning does not open the game that waited', async () => {
    const h = harness();
    await h.ctl.start();
    h.send(recordedEvent(41)); // opens by itself on the status page
    await flush();
    expect(h.ctl.state.page).toBe('result');
    h.send(recordedEvent(42)); // waits behind the open result
    await flush();
    expect(h.ctl.state.resultWaiting).toBe(true);
    h.send({ event: 'phase', phase: 'ChampSelect' });
    expect(h.ctl.state.page).toBe('status');
    expect(h.ctl.state.resultWaiting).toBe(true);
  });
});

describe('reconnecting', () => {
  const gone = { connection: 'disconnected', summonerName: '', error: '未找到客户端', errorKind: 'client_not_found', phase: '' };

  it('asks the core to try now, shows "connecting" until it answers, then the state found', async () => {
    const h = harness(gone);
    const answers = h.core.hold('reconnect');
    await h.ctl.start();
    expect(h.ctl.state).toMatchObject({ connStatus: 'disconnected', connecting: false });
    const pressed = h.ctl.retryConnection();
    expect(h.ctl.state.connecting).toBe(true);
    void h.ctl.retryConnection(); // a second press while it runs asks nothing more
    expect(h.core.count('reconnect')).toBe(1);
    answers[0]!.resolve({ connection: 'connected', summonerName: '夜半听风', error: '', phase: 'Lobby' });
    await pressed;
    expect(h.ctl.state).toMatchObject({ connStatus: 'connected', connecting: false, summonerName: '夜半听风', gamePhase: 'Lobby' });
  });

  it('a failed reconnect call still ends with the state as the core sees it', async () => {
    const h = harness(gone);
    await h.ctl.start();
    h.core.fail('reconnect', '未知命令');
    h.core.value('get_watch_state', { ...gone, connection: 'connected', summonerName: '夜半听风' });
    await h.ctl.retryConnection();
    expect(h.ctl.state).toMatchObject({ connStatus: 'connected', connecting: false });
  });

  it('suggests the administrator only after the tries have failed for a while, or after the user tried', async () => {
    const h = harness(gone);
    await h.ctl.start();
    expect(h.ctl.state.adminHint).toBe(false);
    await advance(ADMIN_HINT_AFTER_MS - 1);
    expect(h.ctl.state.adminHint).toBe(false);
    await advance(1);
    expect(h.ctl.state.adminHint).toBe(true);

    // Found: the hint goes, and its clock starts afresh at the next loss.
    h.send({ event: 'connection', state: 'connected', via: 'socket', summonerName: '夜半听风', error: '' });
    expect(h.ctl.state.adminHint).toBe(false);
    h.send({ event: 'connection', ...gone, state: 'disconnected' });
    expect(h.ctl.state.adminHint).toBe(false);

    // The user's own try that finds nothing shows it at once.
    const answer = deferred();
    h.core.on('reconnect', () => answer.promise);
    const pressed = h.ctl.retryConnection();
    expect(h.ctl.state.adminHint).toBe(false);
    answer.resolve(gone);
    await pressed;
    expect(h.ctl.state.adminHint).toBe(true);
  });
});

describe('an ended game that is not plainly recorded', () => {
  const waitingFor = (gameId: number): GameEvent => ({ event: 'game-waiting', gameId, reason: '对局记录尚未更新' });

  it('shows the calm line only while some game still waits for the history', async () => {
    const h = harness();
    await h.ctl.start();
    h.send(waitingFor(41));
    h.send(waitingFor(42));
    // Another game recorded does not end the wait for these two.
    h.send(recordedEvent(7));
    await flush();
    expect(h.ctl.state.gameWaiting).toBe(true);
    h.send(recordedEvent(41));
    await flush();
    expect(h.ctl.state.gameWaiting).toBe(true);
    h.send({ event: 'game-given-up', gameId: 42 });
    expect(h.ctl.state.gameWaiting).toBe(false);
  });

  it('says plainly that a game could not be read, asks again on 重试, and clears once it is recorded', async () => {
    const h = harness();
    h.core.value('retry_game', null);
    await h.ctl.start();
    h.send(waitingFor(42));
    h.send({ event: 'game-unreadable', gameId: 42, reason: '对局数据有误：gameDuration 不是整数', errorKind: 'bad_game_data' });
    expect(h.ctl.state.gameWaiting).toBe(false);
    expect(h.ctl.state.unreadableGame).toEqual({
      gameId: 42,
      failure: { text: '对局数据有误：gameDuration 不是整数', kind: 'bad_game_data' },
    });
    expect(GAME_UNREADABLE_TEXT).toContain('无法读取');
    await h.ctl.retryUnreadable();
    expect(h.core.calls.filter((c) => c.name === 'retry_game').map((c) => c.args)).toEqual([{ gameId: 42 }]);
    h.send(recordedEvent(42));
    await flush();
    expect(h.ctl.state.unreadableGame).toBeNull();
  });

  it('takes waiting and unreadable games from the state when it starts late', async () => {
    const h = harness({
      connection: 'connected',
      summonerName: '夜半听风',
      error: '',
      phase: 'Lobby',
      waiting: [43],
      unreadable: [{ gameId: 42, reason: '"stats" 为 null', errorKind: 'incomplete_game_data' }],
    });
    await h.ctl.start();
    expect(h.ctl.state).toMatchObject({ gameWaiting: true, unreadableGame: { gameId: 42 } });
  });

  it('shows and settles a game whose save failed, and drops the notice once the core saved it', async () => {
    const h = harness();
    const settlement = { rule: 'classic', mode: 'team', payers: ['白狐'], groups: [['白狐', 1]], settledAt: 5 };
    h.core.value('settle_game', { settlement, changed: true });
    await h.ctl.start();
    const reason = '磁盘空间已满';
    h.send({
      event: 'game-recorded',
      gameId: 42,
      source: 'end-of-game',
      record: { ...fiveFriends, gameId: 42, historyError: reason, historyErrorKind: 'disk_full' },
    });
    await flush();
    expect(h.ctl.state.page).toBe('result');
    expect(h.ctl.state.gameResult).toMatchObject({ gameId: 42, historyError: reason, settlement });
    // Settled in the core, where the record waits for the file.
    expect(h.core.calls.filter((c) => c.name === 'settle_game').map((c) => c.args?.gameId)).toEqual([42]);
    h.send({ event: 'game-saved', gameId: 42, record: { ...fiveFriends, gameId: 42, settlement } });
    expect(h.ctl.state.gameResult?.historyError).toBeUndefined();
    expect(h.ctl.state.gameResult?.settlement).toEqual(settlement);
  });
});
