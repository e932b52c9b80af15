import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { autoClosePhases, DISCONNECT_AFTER_FAILED_CYCLES, PageController } from '../../src/models/controller';
import { BridgeError } from '../../src/failure';
import { browserTimers, type GameResult, type Settlement } from '../../src/types';
import { fiveFriends, fourFriends, twoFriends } from '../../demo/fixtures';
import type { Choice } from '../../src/settle';
import { advance, FakeCore, flush } from './helpers';

const T0 = 1_000_000;

function withId(g: GameResult, gameId: number): GameResult {
  return { ...g, gameId };
}

interface Harness {
  core: FakeCore;
  ctl: PageController;
  window: { inFront: boolean; shown: number; queryFails: boolean };
}

function harness(core: FakeCore, choice?: () => Choice): Harness {
  const window = { inFront: true, shown: 0, queryFails: false };
  const ctl = new PageController({
    choice,
    callCommand: core.callCommand,
    showWindow: async () => {
      window.shown += 1;
    },
    isWindowInFront: async () => {
      if (window.queryFails) throw new Error('window query failed');
      return window.inFront;
    },
    timers: browserTimers,
  });
  return { core, ctl, window };
}

/** A core that is connected and reports `phase`. */
function connectedCore(phase: string | (() => string)): FakeCore {
  return new FakeCore()
    .value('check_connection', '暮色疾风#CN1')
    .on('get_gameflow_phase', async () => (typeof phase === 'function' ? phase() : phase))
    .value('capture_champ_select', null)
    .value('get_damage_ranking', fiveFriends)
    .value('get_match_list', [])
    .on('get_game_result', async (a) => withId(twoFriends, Number(a?.gameId)));
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('poll cadence', () => {
  it('runs at once, then 5000 ms after the end of each failed cycle and 3000 ms once connected', async () => {
    let up = false;
    const core = new FakeCore()
      .on('check_connection', () =>
        new Promise((res, rej) => setTimeout(() => (up ? res('me') : rej(new Error('未找到客户端'))), 700)),
      )
      .on('get_gameflow_phase', () => new Promise((res) => setTimeout(() => res('Lobby'), 200)));
    const { ctl } = harness(core);

    void ctl.start();
    expect(core.times('check_connection')).toEqual([T0]);
    expect(ctl.state.connecting).toBe(true);

    await advance(700);
    expect(ctl.state).toMatchObject({ connStatus: 'disconnected', connecting: false, connectionError: { text: '未找到客户端' } });

    await advance(5000); // second attempt starts 5000 ms after the first one ended at T0+700
    expect(core.times('check_connection')).toEqual([T0, T0 + 5700]);
    up = true;
    await advance(700 + 200);
    expect(ctl.state).toMatchObject({ connStatus: 'connected', summonerName: 'me', gamePhase: 'Lobby', connectionError: null });

    await advance(3000 + 200); // connected: phase only, 3000 ms after the cycle ended
    await advance(3000 + 200);
    expect(core.times('get_gameflow_phase')).toEqual([T0 + 6400, T0 + 9600, T0 + 12800]);
    expect(core.count('check_connection')).toBe(2);
  });

  it('ignores the reconnect button during a cycle and runs at once between cycles', async () => {
    const core = new FakeCore().fail('check_connection', 'down', 1000);
    const { ctl } = harness(core);
    void ctl.start();
    await advance(400);
    void ctl.retryConnection();
    expect(core.count('check_connection')).toBe(1);

    await advance(600 + 2000); // cycle ended at T0+1000; 2000 ms into the 5000 ms wait
    void ctl.retryConnection();
    expect(core.times('check_connection')).toEqual([T0, T0 + 3000]);
    await advance(1000 + 4999);
    expect(core.count('check_connection')).toBe(2); // the earlier timer was cancelled
    await advance(1);
    expect(core.times('check_connection')[2]).toBe(T0 + 9000);
    expect(vi.getTimerCount()).toBeLessThanOrEqual(2);
  });

  it('tells its listeners only about polls that changed something', async () => {
    let phase = 'Lobby';
    const { ctl } = harness(connectedCore(() => phase));
    const seen: string[] = [];
    ctl.subscribe((s) => seen.push(s.gamePhase));
    await ctl.start();
    const afterConnect = seen.length;
    await advance(3000 * 5); // five polls that find everything as it was
    expect(seen).toHaveLength(afterConnect);
    phase = 'Matchmaking';
    await advance(3000);
    expect(seen.slice(afterConnect)).toEqual(['Matchmaking']);
  });

  it('captures champion select during "ChampSelect" and ignores its failure', async () => {
    const core = connectedCore('ChampSelect').fail('capture_champ_select', 'no session');
    const { ctl } = harness(core);
    await ctl.start();
    expect(core.count('capture_champ_select')).toBe(1);
    expect(ctl.state).toMatchObject({ connStatus: 'connected', gamePhase: 'ChampSelect', actionError: null });
    await advance(3000);
    expect(core.count('capture_champ_select')).toBe(2);
  });

  it('marks champion select as recorded only while a capture succeeds in it', async () => {
    let phase = 'ChampSelect';
    let failing = false;
    const core = connectedCore(() => phase).on('capture_champ_select', async () => {
      if (failing) throw new Error('no session');
      return null;
    });
    const { ctl } = harness(core);
    await ctl.start();
    expect(ctl.state.champSelectRecorded).toBe(true);
    failing = true;
    await advance(3000);
    expect(ctl.state.champSelectRecorded).toBe(false);
    failing = false;
    await advance(3000);
    expect(ctl.state.champSelectRecorded).toBe(true);
    phase = 'InProgress';
    await advance(3000);
    expect(ctl.state.champSelectRecorded).toBe(false);
  });

  it.each([
    ['the phase request', (c: FakeCore, h: Harness) => c.fail('get_gameflow_phase', 'API /lol-gameflow/v1/gameflow-phase 返回 500')],
    ['the window query', (_c: FakeCore, h: Harness) => (h.window.queryFails = true)],
  ])('treats failures of %s in a row as a lost connection', async (_what, breakIt) => {
    let phase = 'Lobby';
    const core = connectedCore(() => phase);
    const h = harness(core);
    await h.ctl.start();
    h.ctl.openSettings();
    phase = 'EndOfGame';
    breakIt(core, h);
    for (let i = 1; i < DISCONNECT_AFTER_FAILED_CYCLES; i++) {
      await advance(3000);
      expect(h.ctl.state).toMatchObject({ connStatus: 'connected', page: 'settings' });
      expect(h.ctl.state.gamePhase).not.toBe('');
      expect(h.ctl.state.slowError).not.toBeNull();
    }
    await advance(3000);
    expect(h.ctl.state.connStatus).toBe('disconnected');
    expect(h.ctl.state.gamePhase).toBe('');
    expect(h.ctl.state.connectionError).not.toBeNull();
    expect(h.ctl.state.slowError).toBeNull();
    expect(h.ctl.state.summonerName).toBe('暮色疾风#CN1');
    await advance(4999);
    expect(core.count('check_connection')).toBe(1);
    await advance(1);
    expect(core.count('check_connection')).toBe(2);
  });
});

describe('steady status', () => {
  const SLOW = 'error sending request for url (https://127.0.0.1:52111/lol-gameflow/v1/gameflow-phase)';
  const GONE = '所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\nlockfile: No such file or directory';
  type Outcome = 'ok' | 'slow' | 'gone';
  // After each cycle: C connected, N connected with the slow-client note, D disconnected.
  it.each([
    ['a passing hiccup', 'ok slow ok', 'C N C'],
    ['two in a row', 'ok slow slow ok', 'C N N C'],
    ['three in a row', 'ok slow slow slow', 'C N N D'],
    ['hiccups apart are counted apart', 'ok slow slow ok slow slow ok', 'C N N C N N C'],
    ['the client gone', 'ok gone', 'C D'],
    ['gone after a hiccup', 'ok slow gone', 'C N D'],
    ['the first failure after start', 'slow ok', 'D C'],
    ['back after a disconnection', 'ok slow slow slow slow ok slow', 'C N N D D C N'],
  ])('%s: %s gives %s', async (_what, outcomes, expected) => {
    const script = outcomes.split(' ') as Outcome[];
    let cycle = 0;
    const answer = (value: string) => async () => {
      const o = script[cycle];
      if (o === 'slow') throw new BridgeError(SLOW, 'no_answer');
      if (o === 'gone') throw new BridgeError(GONE, 'client_not_found');
      return value;
    };
    const core = new FakeCore()
      .on('check_connection', answer('暮色疾风#CN1'))
      .on('get_gameflow_phase', answer('InProgress'))
      .value('capture_champ_select', null);
    const { ctl } = harness(core);
    const seen: string[] = [];
    for (cycle = 0; cycle < script.length; cycle++) {
      if (cycle === 0) await ctl.start();
      else await advance(ctl.state.connStatus === 'connected' ? 3000 : 5000);
      const s = ctl.state;
      seen.push(s.connStatus === 'disconnected' ? 'D' : s.slowError !== null ? 'N' : 'C');
      if (s.connStatus === 'connected') {
        // The last known phase stays on show through a hiccup.
        expect(s.gamePhase).toBe('InProgress');
        expect(s.slowError).toEqual(script[cycle] === 'slow' ? { text: SLOW, kind: 'no_answer' } : null);
      } else {
        expect(s).toMatchObject({ gamePhase: '', slowError: null, connectionError: { text: script[cycle] === 'gone' ? GONE : SLOW } });
      }
    }
    expect(seen.join(' ')).toBe(expected);
  });

  it('keeps an automatic result page open through a hiccup', async () => {
    let phase = 'EndOfGame';
    const core = connectedCore(() => phase);
    const { ctl } = harness(core);
    await ctl.start();
    expect(ctl.state.page).toBe('result');
    core.fail('get_gameflow_phase', SLOW, 0, 'no_answer');
    await advance(3000);
    expect(ctl.state).toMatchObject({ page: 'result', connStatus: 'connected', gamePhase: 'EndOfGame', slowError: { text: SLOW } });
    core.on('get_gameflow_phase', async () => phase);
    await advance(3000);
    expect(ctl.state).toMatchObject({ page: 'result', connStatus: 'connected', slowError: null });
    expect(core.count('get_damage_ranking')).toBe(1);
  });
});

describe('end-of-game opening', () => {
  it('opens the result from the status page, shows the window, and closes it when the next game begins', async () => {
    let phase = 'EndOfGame';
    const h = harness(connectedCore(() => phase));
    h.window.inFront = false;
    await h.ctl.start();
    expect(h.ctl.state).toMatchObject({ page: 'result', cameFrom: 'status', loading: false });
    expect(h.ctl.state.gameResult?.gameId).toBe(fiveFriends.gameId);
    expect(h.window.shown).toBe(1);

    phase = 'Lobby';
    await advance(3000);
    expect(h.ctl.state.page).toBe('result');
    phase = 'Matchmaking';
    await advance(3000);
    expect(h.ctl.state.page).toBe('status');
    expect(h.ctl.state.gameResult).toBeNull();
  });

  it.each(autoClosePhases)('closes an automatic result on "%s"', async (next) => {
    let phase = 'EndOfGame';
    const { ctl } = harness(connectedCore(() => phase));
    await ctl.start();
    expect(ctl.state.page).toBe('result');
    phase = next;
    await advance(3000);
    expect(ctl.state.page).toBe('status');
  });

  it('never closes a result the user opened', async () => {
    let phase = 'Lobby';
    const { ctl, core } = harness(connectedCore(() => phase));
    await ctl.start();
    await ctl.viewLastGame();
    expect(ctl.state).toMatchObject({ page: 'result', cameFrom: 'status' });
    phase = 'ChampSelect';
    await advance(3000);
    expect(ctl.state.page).toBe('result');
    expect(core.count('get_damage_ranking')).toBe(1);
  });

  it('does not disturb another page in a visible window, and opens once the window is hidden', async () => {
    const h = harness(connectedCore('Lobby'));
    await h.ctl.start();
    await h.ctl.loadHistory();
    h.core.on('get_gameflow_phase', async () => 'EndOfGame');
    await advance(3000);
    expect(h.ctl.state.page).toBe('history');
    // Recorded (and settled) behind the page, once, and marked as waiting.
    expect(h.core.count('get_damage_ranking')).toBe(1);
    expect(h.ctl.state.resultWaiting).toBe(true);
    await advance(3000);
    expect(h.core.count('get_damage_ranking')).toBe(1);

    h.window.inFront = false;
    await advance(3000);
    expect(h.ctl.state).toMatchObject({ page: 'result', cameFrom: 'status' });
    expect(h.window.shown).toBe(1);
  });

  it('opens the waiting result as soon as the user comes back to the status page, not a cycle later', async () => {
    const h = harness(connectedCore('Lobby'));
    await h.ctl.start();
    h.ctl.openSettings();
    h.core.on('get_gameflow_phase', async () => 'EndOfGame');
    await advance(3000);
    expect(h.ctl.state).toMatchObject({ page: 'settings', resultWaiting: true });
    h.ctl.goBack();
    await flush();
    expect(h.ctl.state).toMatchObject({ page: 'result', cameFrom: 'status', resultWaiting: false });
    expect(h.ctl.state.gameResult?.gameId).toBe(fiveFriends.gameId);
  });

  it('opens the waiting result on request, and drops the mark when the next game begins', async () => {
    let phase = 'Lobby';
    const h = harness(connectedCore(() => phase));
    await h.ctl.start();
    h.ctl.openSettings();
    phase = 'EndOfGame';
    await advance(3000);
    expect(h.ctl.state).toMatchObject({ page: 'settings', resultWaiting: true });
    await h.ctl.openWaitingResult();
    expect(h.ctl.state).toMatchObject({ page: 'result', resultWaiting: false, gameResult: fiveFriends });
    // Shown once: the next cycles neither mark nor open it again.
    h.ctl.goBack();
    h.ctl.openSettings();
    await advance(3000);
    expect(h.ctl.state).toMatchObject({ page: 'settings', resultWaiting: false });

    await h.ctl.loadHistory();
    h.core.on('get_damage_ranking', async () => withId(fiveFriends, 99));
    phase = 'ChampSelect';
    await advance(3000);
    phase = 'EndOfGame';
    await advance(3000);
    expect(h.ctl.state.resultWaiting).toBe(true);
    phase = 'Matchmaking';
    await advance(3000);
    expect(h.ctl.state.resultWaiting).toBe(false);
    // Nothing waits: the request does nothing.
    await h.ctl.openWaitingResult();
    expect(h.ctl.state.page).toBe('history');
  });

  it('asks again while the client still reports the game already shown, and opens a new one', async () => {
    const h = harness(connectedCore('EndOfGame'));
    await h.ctl.start();
    expect(h.ctl.state.page).toBe('result');
    h.ctl.goHome();

    // Still the same EndOfGame: handled, no second opening even on the status page.
    await advance(3000);
    expect(h.core.count('get_damage_ranking')).toBe(1);
    expect(h.ctl.state.page).toBe('status');

    // A new end of game whose ranking still carries the old id: nothing, asked again next cycle.
    h.core.on('get_gameflow_phase', async () => 'WaitingForStats');
    await advance(3000);
    h.core.on('get_gameflow_phase', async () => 'EndOfGame');
    await advance(3000);
    await advance(3000);
    expect(h.core.count('get_damage_ranking')).toBe(3);
    expect(h.ctl.state.page).toBe('status');
    expect(h.window.shown).toBe(1);

    h.core.value('get_damage_ranking', withId(fiveFriends, 9999));
    await advance(3000);
    expect(h.ctl.state.page).toBe('result');
    expect(h.ctl.state.gameResult?.gameId).toBe(9999);
    expect(h.window.shown).toBe(2);
  });

  it('reports a result that is not ready with its prefix and retries every cycle', async () => {
    const core = connectedCore('EndOfGame').fail('get_damage_ranking', 'API /lol-match-history/v1/games/1 返回 404', 0, 'game_not_found');
    const { ctl } = harness(core);
    await ctl.start();
    expect(ctl.state).toMatchObject({
      page: 'status',
      loading: false,
      connStatus: 'connected',
      actionError: { action: 'notReady', failure: { text: 'API /lol-match-history/v1/games/1 返回 404', kind: 'game_not_found' } },
    });
    await advance(3000);
    expect(core.count('get_damage_ranking')).toBe(2);
  });

  it('drops the ranking when the user navigates during the fetch, and opens it later', async () => {
    const core = connectedCore('EndOfGame');
    const pending = core.hold('get_damage_ranking');
    const h = harness(core);
    void h.ctl.start();
    await flush();
    expect(h.ctl.state.loading).toBe(true);

    void h.ctl.loadHistory();
    await flush();
    pending[0]!.resolve(fiveFriends);
    await flush();
    expect(h.ctl.state).toMatchObject({ page: 'history', loading: false });

    // Window still visible on the history page: left alone.
    await advance(3000);
    expect(pending).toHaveLength(1);
    h.window.inFront = false;
    await advance(3000);
    expect(pending).toHaveLength(2);
    pending[1]!.resolve(fiveFriends);
    await flush();
    expect(h.ctl.state).toMatchObject({ page: 'result', cameFrom: 'status' });
  });
});

describe('navigation', () => {
  it('opens the history while the last game loads, and drops the late game', async () => {
    const core = connectedCore('Lobby');
    const pending = core.hold('get_damage_ranking');
    const { ctl } = harness(core);
    await ctl.start();
    void ctl.viewLastGame();
    expect(ctl.state.loading).toBe(true);
    void ctl.viewLastGame();
    expect(pending).toHaveLength(1);

    await ctl.loadHistory();
    pending[0]!.resolve(fiveFriends);
    await flush();
    expect(ctl.state).toMatchObject({ page: 'history', loading: false, gameResult: null });
  });

  it('goes back from a result opened in the history without fetching the list again', async () => {
    const { ctl, core } = harness(connectedCore('Lobby'));
    await ctl.start();
    core.value('get_match_list', [{ gameId: 42, gameMode: 'ARAM', gameDuration: 1, timestamp: 0, championId: 1 }]);
    await ctl.loadHistory();
    await ctl.viewGame(42);
    expect(core.calls.at(-1)).toMatchObject({ name: 'get_game_result', args: { gameId: 42 } });
    expect(ctl.state).toMatchObject({ page: 'result', cameFrom: 'history' });
    ctl.goBack();
    expect(ctl.state.page).toBe('history');
    expect(ctl.state.matchList).toHaveLength(1);
    expect(core.count('get_match_list')).toBe(1);
    ctl.goBack();
    expect(ctl.state).toMatchObject({ page: 'status', gameResult: null });
  });

  it.each([
    ['the status page', 'status'],
    ['the history page', 'history'],
  ] as const)('the ledger opened from %s returns there, and a game opened in it returns to the ledger', async (_n, origin) => {
    const { ctl, core } = harness(connectedCore('Lobby'));
    await ctl.start();
    core.value('get_match_list', []);
    if (origin === 'history') await ctl.loadHistory();
    ctl.openLedger();
    expect(ctl.state).toMatchObject({ page: 'ledger', ledgerFrom: origin });
    core.value('get_game_result', fiveFriends);
    await ctl.viewGame(42);
    expect(core.calls.at(-1)).toMatchObject({ name: 'get_game_result', args: { gameId: 42 } });
    expect(ctl.state).toMatchObject({ page: 'result', cameFrom: 'ledger' });
    ctl.goBack();
    expect(ctl.state.page).toBe('ledger');
    ctl.goBack();
    expect(ctl.state.page).toBe(origin);
    expect(core.count('get_match_list')).toBe(origin === 'history' ? 1 : 0);
  });

  it.each([
    ['viewGame', 'openGame', 'history', (c: PageController) => c.viewGame(42), 'get_game_result'],
    ['viewLastGame', 'openGame', 'status', (c: PageController) => c.viewLastGame(), 'get_damage_ranking'],
    ['loadHistory', 'history', 'history', (c: PageController) => c.loadHistory(), 'get_match_list'],
  ] as const)('%s failing shows its action and the failure', async (_op, action, page, act, command) => {
    const core = connectedCore('Lobby');
    const { ctl } = harness(core);
    await ctl.start();
    if (page === 'history') await ctl.loadHistory();
    core.fail(command, '无法获取 PUUID', 0, 'no_account');
    await act(ctl);
    const failure = { text: '无法获取 PUUID', kind: 'no_account' };
    expect(ctl.state).toMatchObject({ page, actionError: { action, failure }, loading: false, historyLoading: false });
    ctl.openSettings();
    expect(ctl.state.actionError).toBeNull();
  });
});

describe('stop', () => {
  it('drops replies in flight and schedules nothing more', async () => {
    const core = connectedCore('EndOfGame');
    const pending = core.hold('get_damage_ranking');
    const { ctl } = harness(core);
    void ctl.start();
    await flush();
    const before = ctl.state;
    ctl.stop();
    pending[0]!.resolve(fiveFriends);
    await flush();
    expect(ctl.state).toBe(before);
    expect(vi.getTimerCount()).toBe(0);
    await advance(60000);
    expect(core.count('get_gameflow_phase')).toBe(1);
    void ctl.retryConnection();
    expect(core.count('get_gameflow_phase')).toBe(1);
  });
});

/**
 * A core that keeps verdicts as the real one does: settle_game stores the
 * first and answers with the stored one; the records are served with theirs.
 */
function settlingCore(phase: () => string, ended: () => GameResult): FakeCore & { stored: Map<number, Settlement> } {
  const stored = new Map<number, Settlement>();
  const serve = (g: GameResult): GameResult => (stored.has(g.gameId) ? { ...g, settlement: stored.get(g.gameId)! } : g);
  const core = connectedCore(phase)
    .on('get_damage_ranking', async () => serve(ended()))
    .on('get_game_result', async (a) => serve(withId(twoFriends, Number(a?.gameId))))
    .on('settle_game', async (a) => {
      const id = Number(a?.gameId);
      const old = stored.get(id);
      if (old && a?.resettle !== true) return { settlement: old, changed: false };
      const st = { rule: a!.rule, mode: a!.mode, payers: a!.payers, groups: a!.groups, settledAt: 42, stake: a!.stake } as Settlement;
      stored.set(id, st);
      return { settlement: st, changed: true };
    });
  return Object.assign(core, { stored });
}

describe('settling recorded games', () => {
  const settleArgs = (core: FakeCore) => core.calls.filter((c) => c.name === 'settle_game').map((c) => c.args);

  it('settles a game at its end under the choice of that moment and shows the stored verdict', async () => {
    let choice: Choice = { ruleId: 'classic', fourPlayerMode: 'solo', stake: 300 };
    let phase = 'EndOfGame';
    let ended = withId(fourFriends, 501);
    const core = settlingCore(() => phase, () => ended);
    const h = harness(core, () => choice);
    await h.ctl.start();
    // Four friends, each alone in solo mode, highest first; Lumen has the lowest score.
    expect(settleArgs(core)).toEqual([
      {
        gameId: 501,
        rule: 'classic',
        mode: 'solo',
        payers: ['Lumen'],
        groups: [
          ['北境守望者', 19800 + 15050],
          ['暮色疾风', 24500 + 7600],
          ['Kestrel', 21050 + 8200],
          ['Lumen', 11200 + 4450],
        ],
        stake: 300,
      },
    ]);
    expect(h.ctl.state.gameResult?.settlement).toEqual(core.stored.get(501));

    // The choice changes; the next game is settled under the new one, the first keeps its own.
    choice = { ruleId: 'lowest-damage', fourPlayerMode: 'team', stake: 1000 };
    phase = 'Lobby';
    await advance(3000);
    ended = withId(fiveFriends, 502);
    phase = 'EndOfGame';
    await advance(3000);
    expect(settleArgs(core).map((a) => [a?.gameId, a?.rule, a?.mode, a?.payers, a?.stake])).toEqual([
      [501, 'classic', 'solo', ['Lumen'], 300],
      [502, 'lowest-damage', 'team', ['Lumen'], 1000],
    ]);
    expect(core.stored.get(501)).toMatchObject({ mode: 'solo', stake: 300 });
  });

  it('settles a record whose save failed (the core keeps it) and keeps its notice', async () => {
    const core = settlingCore(() => 'EndOfGame', () => ({ ...withId(twoFriends, 79), historyError: '磁盘空间已满' }) as GameResult);
    const h = harness(core);
    await h.ctl.start();
    expect(h.ctl.state.page).toBe('result');
    expect(settleArgs(core).map((a) => a?.gameId)).toEqual([79]);
    expect(h.ctl.state.gameResult).toMatchObject({ historyError: '磁盘空间已满' });
    expect(h.ctl.state.gameResult?.settlement).toBeDefined();
  });

  it.each([
    ['already settled', { settlement: { rule: 'op-score', mode: 'team', payers: ['x'], groups: [['x', 1]], settledAt: 1, stake: 0 } }],
  ])('does not settle a record that is %s', async (_what, extra) => {
    const core = settlingCore(() => 'EndOfGame', () => ({ ...withId(twoFriends, 77), ...extra }) as GameResult);
    const h = harness(core);
    await h.ctl.start();
    expect(h.ctl.state.page).toBe('result');
    expect(core.count('settle_game')).toBe(0);
    expect(h.ctl.state.gameResult).toMatchObject(extra);
  });

  it('shows the record unsettled when storing the verdict fails, and does not try again every cycle', async () => {
    const core = settlingCore(() => 'EndOfGame', () => withId(twoFriends, 78)).fail('settle_game', '历史记录中没有这局对局，无法结算');
    const h = harness(core);
    await h.ctl.start();
    expect(h.ctl.state).toMatchObject({ page: 'result', actionError: null });
    expect(h.ctl.state.gameResult?.settlement).toBeUndefined();
    h.ctl.goHome();
    await advance(3000);
    await advance(3000);
    expect(core.count('settle_game')).toBe(1);
  });

  it('settles while another page is read, and the result opened later is the stored one', async () => {
    let phase = 'Lobby';
    const core = settlingCore(() => phase, () => withId(fiveFriends, 600));
    const h = harness(core, () => ({ ruleId: 'op-score', fourPlayerMode: 'team', stake: 0 }));
    await h.ctl.start();
    h.ctl.openSettings();
    phase = 'EndOfGame';
    await advance(3000);
    await advance(3000);
    expect(h.ctl.state).toMatchObject({ page: 'settings', resultWaiting: true });
    expect(settleArgs(core).map((a) => [a?.gameId, a?.rule])).toEqual([[600, 'op-score']]);

    await h.ctl.openWaitingResult();
    expect(h.ctl.state.page).toBe('result');
    expect(h.ctl.state.gameResult?.settlement).toEqual(core.stored.get(600));
    expect(core.count('settle_game')).toBe(1);
  });

  it('"上一局" settles a game the core had not settled; a game opened from the history is shown as stored', async () => {
    const core = settlingCore(() => 'Lobby', () => withId(twoFriends, 700));
    const h = harness(core);
    await h.ctl.start();
    await h.ctl.viewLastGame();
    expect(h.ctl.state.gameResult?.settlement?.payers).toEqual(['北境守望者']);
    await h.ctl.loadHistory();
    await h.ctl.viewGame(701);
    expect(h.ctl.state.gameResult?.gameId).toBe(701);
    expect(h.ctl.state.gameResult?.settlement).toBeUndefined();
    expect(settleArgs(core).map((a) => a?.gameId)).toEqual([700]);
  });

  it('takes a new verdict of the game on show, and ignores one of another game', async () => {
    const core = settlingCore(() => 'Lobby', () => withId(twoFriends, 800));
    const h = harness(core);
    await h.ctl.start();
    await h.ctl.viewLastGame();
    const other: Settlement = { rule: 'lowest-damage', mode: 'team', payers: ['暮色疾风'], groups: [['暮色疾风', 1]], settledAt: 9, stake: 0 };
    h.ctl.setSettlement(801, other);
    expect(h.ctl.state.gameResult?.settlement?.rule).toBe('classic');
    h.ctl.setSettlement(800, other);
    expect(h.ctl.state.gameResult?.settlement).toEqual(other);
  });
});
