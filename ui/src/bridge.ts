// The page's only way to the native side. Every call is one JSON text
// {"op": ..., "args": {...}}; its promise resolves with the JSON text of the
// value or rejects with the error text. Two hosts carry it: WebKitGTK's
// `tallyfox` script message handler, and WebView2's window.chrome.webview
// message channel. Update progress comes back through window.__tallyfoxEvent.

import { BridgeError, failureKind } from './failure';
import { errorText } from './types';

export type CommandName =
  | 'check_connection'
  | 'get_gameflow_phase'
  | 'capture_champ_select'
  | 'get_damage_ranking'
  | 'get_game_result'
  | 'get_match_list'
  | 'get_history_games'
  | 'settle_game'
  | 'settle_games'
  | 'get_history_notices'
  | 'dismiss_history_notices'
  | 'get_watch_state'
  | 'resize_window';

export type ShellOp =
  | 'window.show'
  | 'window.unminimize'
  | 'window.isVisible'
  | 'window.isMinimized'
  | 'app.version'
  | 'update.check'
  | 'update.downloadAndInstall'
  | 'process.restart';

export type Args = Record<string, unknown>;

/** Sends one message text and yields whatever the native side replied. */
export type Transport = (message: string) => Promise<unknown>;

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  date: string;
  body: string;
  rawJson: unknown;
}

export type UpdateEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Bridge {
  callCommand(name: CommandName, args?: Args): Promise<unknown>;
  /** The core's own news of the game client (connection, phase, games recorded); returns the unsubscribe. */
  onGameEvent(listener: (event: Record<string, unknown>) => void): () => void;
  showWindow(): Promise<void>;
  isWindowInFront(): Promise<boolean>;
  appVersion(): Promise<string>;
  checkUpdate(): Promise<UpdateOffer | null>;
  downloadAndInstall(onEvent: (e: UpdateEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

export const BRIDGE_MISSING = '无法连接程序本体';

interface MessageHandler {
  postMessage(message: string): unknown;
}

type EventSink = (channel: number, payload: unknown) => void;

/** WebView2's channel: messages to the host, and a 'message' event for each one back. */
export interface WebViewChannel {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

interface BridgeWindow {
  webkit?: { messageHandlers?: { tallyfox?: MessageHandler } };
  chrome?: { webview?: WebViewChannel };
  __tallyfoxEvent?: EventSink;
  fetch?: (url: string, init?: { cache?: 'no-store' }) => Promise<{ ok: boolean; text(): Promise<string> }>;
}

export const REPLY_UNREADABLE = '程序本体的回复无法读取';

// Failures of the page's own end of the bridge: faults of this program as the core's are.
const missing = () => new BridgeError(BRIDGE_MISSING, 'internal');
const unreadable = () => new BridgeError(REPLY_UNREADABLE, 'internal');

/**
 * A reply of megabytes (the ledger's games) is not handed over through the
 * message channel, which copies and converts it several times: the native
 * side parks it at an address of the page's own origin and answers
 * {fetch: "/reply/<token>"}; the page fetches the JSON text from there, once.
 */
function parkedPath(reply: unknown): string | null {
  if (reply === null || typeof reply !== 'object') return null;
  const path = (reply as { fetch?: unknown }).fetch;
  return typeof path === 'string' && path.startsWith('/reply/') ? path : null;
}

async function fetchParked(win: BridgeWindow, path: string): Promise<string> {
  const get = win.fetch ?? (globalThis.fetch as unknown as BridgeWindow['fetch']);
  if (!get) throw unreadable();
  let response: { ok: boolean; text(): Promise<string> };
  try {
    // Each reply is fetched once: nothing of it is worth keeping in a cache.
    response = await get(path, { cache: 'no-store' });
  } catch {
    throw unreadable();
  }
  if (!response.ok) throw unreadable();
  return response.text();
}

/** The reply's JSON text, fetched first when it was parked. */
function collect(win: BridgeWindow, reply: unknown): unknown {
  const path = parkedPath(reply);
  return path === null ? reply : fetchParked(win, path);
}

/** The real transport: WebKit's script message handler with reply. */
export function webkitTransport(win: BridgeWindow = globalThis as unknown as BridgeWindow): Transport {
  return (message) => {
    const handler = win.webkit?.messageHandlers?.tallyfox;
    if (!handler) return Promise.reject(missing());
    try {
      return Promise.resolve(handler.postMessage(message)).then((reply) => collect(win, reply));
    } catch (e) {
      return Promise.reject(e);
    }
  };
}

/**
 * WebView2's transport: each call is posted as {id, message}; the host answers
 * {id, reply} with the JSON text, {id, fetch} with the address of a parked
 * large reply, or {id, error} with the error text, and sends
 * progress as {event: channel, payload}, handed to window.__tallyfoxEvent.
 */
export function webview2Transport(win: BridgeWindow = globalThis as unknown as BridgeWindow): Transport {
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  let nextId = 1;
  let listening: WebViewChannel | undefined;

  const onMessage = ({ data }: { data: unknown }) => {
    if (data === null || typeof data !== 'object') return;
    const m = data as Record<string, unknown>;
    if (typeof m.event === 'number') {
      win.__tallyfoxEvent?.(m.event, m.payload);
      return;
    }
    const call = typeof m.id === 'number' ? pending.get(m.id) : undefined;
    if (!call) return;
    pending.delete(m.id as number);
    if (typeof m.error === 'string') call.reject(new BridgeError(m.error, m.kind));
    else if (typeof m.fetch === 'string') call.resolve(collect(win, { fetch: m.fetch }));
    else call.resolve(m.reply);
  };
  const channel = (): WebViewChannel | undefined => {
    const c = win.chrome?.webview;
    if (c && listening !== c) {
      c.addEventListener('message', onMessage);
      listening = c;
    }
    return c;
  };
  channel();

  return (message) => {
    const c = channel();
    if (!c) return Promise.reject(missing());
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        c.postMessage({ id, message });
      } catch (e) {
        pending.delete(id);
        reject(e instanceof Error ? e : new Error(errorText(e)));
      }
    });
  };
}

/** Whichever host the page runs in: WebView2 when its channel is there, else WebKit. */
export function defaultTransport(win: BridgeWindow = globalThis as unknown as BridgeWindow): Transport {
  return win.chrome?.webview ? webview2Transport(win) : webkitTransport(win);
}

function parseReply(reply: unknown): unknown {
  if (reply === undefined || reply === null) return null;
  if (typeof reply !== 'string') return reply;
  try {
    return JSON.parse(reply) as unknown;
  } catch {
    throw unreadable();
  }
}

/** The event channel the core sends its game-client news on; update progress uses 1 and up. */
export const GAME_EVENT_CHANNEL = 0;

export function createBridge(
  transport?: Transport,
  win: BridgeWindow = globalThis as unknown as BridgeWindow,
): Bridge {
  const send = transport ?? defaultTransport(win);
  const listeners = new Map<number, (e: UpdateEvent) => void>();
  let nextChannel = 1;

  // The native side calls window.__tallyfoxEvent(channel, payload) for each
  // progress event; events on unknown or finished channels are dropped.
  const gameListeners = new Set<(event: Record<string, unknown>) => void>();
  win.__tallyfoxEvent = (channel, payload) => {
    // Channel 0 is the core's watch over the game client, for as long as the page lives.
    if (channel === GAME_EVENT_CHANNEL) {
      if (payload !== null && typeof payload === 'object' && !Array.isArray(payload))
        for (const l of gameListeners) l(payload as Record<string, unknown>);
      return;
    }
    const listener = listeners.get(channel);
    if (listener && isUpdateEvent(payload)) listener(payload);
  };

  async function invoke(op: CommandName | ShellOp, args: Args = {}): Promise<unknown> {
    let reply: unknown;
    try {
      reply = await send(JSON.stringify({ op, args }));
    } catch (e) {
      // The native side's failures keep their kind; anything else thrown on the way has none.
      throw e instanceof BridgeError ? e : new BridgeError(errorText(e), failureKind(e));
    }
    return parseReply(reply);
  }

  return {
    callCommand: (name, args) => invoke(name, args),
    onGameEvent(listener) {
      gameListeners.add(listener);
      return () => gameListeners.delete(listener);
    },
    async showWindow() {
      await invoke('window.show');
      await invoke('window.unminimize');
    },
    async isWindowInFront() {
      if ((await invoke('window.isVisible')) !== true) return false;
      return (await invoke('window.isMinimized')) !== true;
    },
    async appVersion() {
      const v = await invoke('app.version');
      return typeof v === 'string' ? v : '';
    },
    async checkUpdate() {
      const v = await invoke('update.check');
      if (v === null || typeof v !== 'object') return null;
      const o = v as Record<string, unknown>;
      return {
        version: String(o.version ?? ''),
        currentVersion: String(o.currentVersion ?? ''),
        date: String(o.date ?? ''),
        body: String(o.body ?? ''),
        rawJson: o.rawJson,
      };
    },
    async downloadAndInstall(onEvent) {
      const channel = nextChannel++;
      listeners.set(channel, onEvent);
      try {
        await invoke('update.downloadAndInstall', { channel });
      } finally {
        listeners.delete(channel);
      }
    },
    async restart() {
      await invoke('process.restart');
    },
  };
}

function isUpdateEvent(p: unknown): p is UpdateEvent {
  if (p === null || typeof p !== 'object') return false;
  const e = (p as { event?: unknown }).event;
  return e === 'Started' || e === 'Progress' || e === 'Finished';
}
