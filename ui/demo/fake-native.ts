// A stand-in for the program's native side, so the page runs in a plain
// browser: it answers the page's messages the way the shell does ({id, ok} or
// {id, error, kind} as JSON text, update events through window.__tallyfoxEvent). Tests steer it through window.__fakeSetup (set
// before the page loads) and window.__fake.
import { fiveFriends, fourFriends, gamesById, matchList, twoFriends, aloneGame, hostileNames, storedGames, QUEUE_TABLE } from './fixtures';
import { ruleById } from '../src/rules';
import { verdictOf } from '../src/settle';
import { stakeOf } from '../src/money';
import { groupLedgerFixture, OWN_DEVICE } from './group-fixture';
import { BridgeError, type FailureKind } from '../src/failure';
import type { GameResult, Settlement } from '../src/types';

/** What one operation answers: a value, an error text, after a delay, or held until released. */
export interface Behaviour {
  value?: unknown;
  error?: string;
  /** The failure's kind, as the core names it beside the error text. */
  kind?: FailureKind;
  delayMs?: number;
  hold?: boolean;
  /** update.downloadAndInstall: the events sent before the reply, `eventDelayMs` apart. */
  events?: unknown[];
  eventDelayMs?: number;
  /** get_game_result: answer from the sample games by gameId. */
  byGameId?: boolean;
  /** get_history_games: the stored sample games of the range, newest first. */
  byRange?: boolean;
  /** settle_game: stores the verdict as the core does (the first one stays unless resettle). */
  settle?: boolean;
  /** settle_games: settle_game for each game of the batch, one answer each. */
  settleMany?: boolean;
}

/** A list is used in order; its last entry repeats. */
export type Script = Behaviour | Behaviour[];

export interface FakeSetup {
  scenario?: string;
  ops?: Record<string, Script>;
  /**
   * The verdicts stored at the start, by gameId. By default the sample games
   * of the history are settled under the default rule, all but 7302; in the
   * scenarios where a game has just ended, nothing is.
   */
  settled?: Record<number, Settlement>;
}

/** Scenarios in which the game get_damage_ranking answers has just ended and is not settled yet. */
const freshScenarios = ['end-of-game', 'result5', 'result4', 'result2', 'not-red', 'hostile', 'unsaved'];

export const NOT_STORED = '历史记录中没有这局对局，无法结算';

function defaultSettled(): Record<number, Settlement> {
  const out: Record<number, Settlement> = {};
  for (const [id, g] of Object.entries(gamesById)) {
    if (Number(id) === 7302) continue;
    out[Number(id)] = { ...verdictOf(g, ruleById('classic'), 'team'), settledAt: now - 3600000, stake: 0 };
  }
  return out;
}

interface Call {
  op: string;
  args: Record<string, unknown>;
  at: number;
  /** When the reply was handed back (performance.now()). */
  repliedAt?: number;
}

const now = Date.now();

const scenarios: Record<string, Record<string, Script>> = {
  disconnected: {
    // The core's text when the client is not running (four lines).
    check_connection: {
      error: '所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\nlockfile: No such file or directory',
      kind: 'client_not_found',
      delayMs: 300,
    },
  },
  connected: {},
  // The client names its queues (the sample games are of queues 450, 490, 900, 1750 and 1300).
  queues: { get_queue_names: { value: { queues: QUEUE_TABLE }, delayMs: 40 } },
  'end-of-game': { get_gameflow_phase: { value: 'EndOfGame' } },
  result5: { get_gameflow_phase: { value: 'EndOfGame' }, get_damage_ranking: { value: fiveFriends } },
  result4: { get_gameflow_phase: { value: 'EndOfGame' }, get_damage_ranking: { value: fourFriends } },
  result2: { get_gameflow_phase: { value: 'EndOfGame' }, get_damage_ranking: { value: twoFriends } },
  'not-red': { get_gameflow_phase: { value: 'EndOfGame' }, get_damage_ranking: { value: aloneGame } },
  hostile: { get_gameflow_phase: { value: 'EndOfGame' }, get_damage_ranking: { value: hostileNames } },
  unsaved: {
    get_gameflow_phase: { value: 'EndOfGame' },
    get_damage_ranking: { value: { ...fiveFriends, historyError: '磁盘空间已满', historyErrorKind: 'disk_full' } },
  },
  update: {
    'update.check': { value: { version: '0.1.3', currentVersion: '0.1.2', date: '2025-01-01', body: '修复若干问题', rawJson: {} } },
    'update.downloadAndInstall': {
      events: [
        { event: 'Started', data: { contentLength: 4000000 } },
        ...Array.from({ length: 20 }, () => ({ event: 'Progress', data: { chunkLength: 200000 } })),
        { event: 'Finished' },
      ],
      eventDelayMs: 150,
      value: null,
    },
    'process.restart': { hold: true },
  },
};

const defaults: Record<string, Script> = {
  check_connection: { value: '暮色疾风#CN1', delayMs: 60 },
  get_gameflow_phase: { value: 'Lobby', delayMs: 30 },
  capture_champ_select: { value: null },
  get_damage_ranking: { value: fiveFriends, delayMs: 120 },
  get_game_result: { byGameId: true, delayMs: 120 },
  get_match_list: { value: matchList(now), delayMs: 150 },
  get_history_games: { byRange: true, delayMs: 60 },
  // A client without a queue table: games are named by mode.
  get_queue_names: { value: { queues: [] }, delayMs: 40 },
  settle_game: { settle: true, delayMs: 40 },
  settle_games: { settleMany: true, delayMs: 60 },
  'window.show': { value: null },
  'window.unminimize': { value: null },
  'window.isVisible': { value: true },
  'window.isMinimized': { value: false },
  'window.resize': { value: null },
  'app.version': { value: '0.1.2' },
  'update.check': { value: null, delayMs: 50 },
  'update.downloadAndInstall': { error: 'no update', kind: 'update_unavailable' },
  'process.restart': { value: null },
  get_shared_folder: { value: { path: null, deviceId: OWN_DEVICE } },
  set_shared_folder: { value: { path: null, deviceId: OWN_DEVICE } },
  get_group_ledger: { value: groupLedgerFixture(now), delayMs: 40 },
  export_ledger_file: { value: { path: '', lines: 0 } },
  import_ledger_file: { value: { deviceId: '', owner: '', added: 0 } },
  'dialog.chooseFolder': { value: null },
  'dialog.saveFile': { value: null },
  'dialog.openFile': { value: null },
};

declare global {
  interface Window {
    __fakeSetup?: FakeSetup;
    __fake: Fake;
    __tallyfoxEvent?: (channel: number, payload: unknown) => void;
    webkit?: { messageHandlers: { tallyfox: { postMessage(text: string): Promise<unknown> } } };
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

class Fake {
  readonly calls: Call[] = [];
  private readonly scripts: Record<string, Script>;
  private readonly used: Record<string, number> = {};
  private readonly held: Array<{ op: string; release: () => void }> = [];
  /** The stored verdicts by gameId, as the history file would hold them. */
  readonly settlements = new Map<number, Settlement>();
  /** Games get_damage_ranking recorded: they can be settled too. */
  private readonly recorded = new Set<number>();

  constructor(setup: FakeSetup) {
    const fromUrl = new URLSearchParams(location.search).get('scenario') ?? undefined;
    const name = setup.scenario ?? fromUrl ?? 'result5';
    const scenario = scenarios[name] ?? {};
    this.scripts = { ...defaults, ...scenario, ...(setup.ops ?? {}) };
    const settled = setup.settled ?? (freshScenarios.includes(name) ? {} : defaultSettled());
    for (const [id, st] of Object.entries(settled)) this.settlements.set(Number(id), st);
  }

  /** A record as the core serves it: with its stored verdict when it has one. */
  private served(g: GameResult): GameResult {
    const st = this.settlements.get(g.gameId);
    const { settlement: _drop, ...rest } = g;
    return st ? { ...rest, settlement: st } : rest;
  }

  /** settle_game as the core answers it: the first verdict stays unless resettle. */
  private settle(args: Record<string, unknown>): { settlement: Settlement; changed: boolean } {
    const id = Number(args.gameId);
    if (!(id in gamesById) && !this.recorded.has(id)) throw new BridgeError(NOT_STORED, 'not_in_history');
    const stored = this.settlements.get(id);
    if (stored && args.resettle !== true) return { settlement: stored, changed: false };
    const st: Settlement = {
      rule: String(args.rule),
      mode: args.mode === 'solo' ? 'solo' : 'team',
      payers: args.payers as string[],
      groups: args.groups as [string, number][],
      settledAt: Date.now(),
      stake: stakeOf(args.stake),
    };
    this.settlements.set(id, st);
    return { settlement: st, changed: true };
  }

  /** Replaces what an operation answers from now on. */
  set(op: string, script: Script): void {
    this.scripts[op] = script;
    this.used[op] = 0;
  }

  /** Lets held replies of `op` go on; returns how many were released. */
  release(op: string): number {
    const mine = this.held.filter((h) => h.op === op);
    for (const h of mine) {
      this.held.splice(this.held.indexOf(h), 1);
      h.release();
    }
    return mine.length;
  }

  callsOf(op: string): Call[] {
    return this.calls.filter((c) => c.op === op);
  }

  /** One message as the native side reads it, answered as it answers: {id, ok} or {id, error, kind}. */
  async handle(text: string): Promise<string> {
    const { id, op, args } = JSON.parse(text) as { id?: number; op: string; args: Record<string, unknown> };
    const call: Call = { op, args: args ?? {}, at: performance.now() };
    this.calls.push(call);
    try {
      const value = await this.answer(op, args ?? {});
      return `{"id":${JSON.stringify(id ?? null)},"ok":${value}}`;
    } catch (e) {
      const kind = (e as { kind?: unknown }).kind ?? 'internal';
      return JSON.stringify({ id: id ?? null, error: (e as Error).message, kind });
    } finally {
      call.repliedAt = performance.now();
    }
  }

  private async answer(op: string, args: Record<string, unknown>): Promise<string> {
    const script = this.scripts[op];
    if (!script) throw new BridgeError(`operation not allowed: ${op}`, 'bad_call');
    const list = Array.isArray(script) ? script : [script];
    const n = this.used[op] ?? 0;
    this.used[op] = n + 1;
    const b = list[Math.min(n, list.length - 1)]!;

    if (b.delayMs) await sleep(b.delayMs);
    if (b.hold) await new Promise<void>((release) => this.held.push({ op, release }));
    if (b.events) {
      const channel = Number(args.channel);
      for (const ev of b.events) {
        if (b.eventDelayMs) await sleep(b.eventDelayMs);
        window.__tallyfoxEvent?.(channel, ev);
      }
    }
    if (b.error !== undefined) throw new BridgeError(b.error, b.kind);
    if (b.byGameId) {
      const stored = storedGames(now).find((s) => s.gameId === Number(args.gameId));
      const g = stored && { ...gamesById[stored.gameId]!, ...(stored.queueId !== undefined ? { queueId: stored.queueId } : {}) };
      if (!g) throw new BridgeError('API /lol-match-history/v1/games/' + String(args.gameId) + ' 返回 404', 'game_not_found');
      return JSON.stringify(this.served(g));
    }
    if (b.settle) return JSON.stringify(this.settle(args));
    if (b.settleMany) {
      const games = Array.isArray(args.games) ? (args.games as Record<string, unknown>[]) : [];
      const results = games.map((g) => {
        try {
          return { gameId: Number(g.gameId), ...this.settle({ resettle: args.resettle, ...g }) };
        } catch (e) {
          return { gameId: Number(g.gameId), error: (e as Error).message };
        }
      });
      return JSON.stringify({ results });
    }
    if (b.byRange) {
      const all = storedGames(now);
      const games = all
        .filter((g) => g.timestamp >= Number(args.from) && g.timestamp < Number(args.to))
        .sort((a, b) => b.timestamp - a.timestamp)
        .map((g) => [
          g.gameId,
          g.gameMode,
          g.gameDuration,
          g.timestamp,
          g.players.map((p) => [
            p.isFriend ? p.summonerName : '',
            p.damage,
            p.damageTaken,
            p.goldEarned,
            p.kills,
            p.deaths,
            p.assists,
            p.floor,
            (p.isFriend ? 1 : 0) | (p.isMe ? 2 : 0),
          ]),
          this.settlements.get(g.gameId) ?? null,
          g.queueId ?? null,
        ]);
      return JSON.stringify({ stored: all.length, games });
    }
    if (op === 'get_damage_ranking' && b.value && typeof b.value === 'object') {
      const g = b.value as GameResult;
      this.recorded.add(g.gameId);
      return JSON.stringify(this.served(g));
    }
    return JSON.stringify(b.value ?? null);
  }
}

const fake = new Fake(window.__fakeSetup ?? {});
window.__fake = fake;
window.webkit = { messageHandlers: { tallyfox: { postMessage: (text: string) => fake.handle(text) } } };
