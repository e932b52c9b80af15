// The page's only way to the native side. Every call is one message
// {id, op, args}; the native side answers it once with {id, ok: value},
// {id, fetch: "/reply/..."} (a large value, parked) or {id, error, kind}, and
// sends news of its own as {event: channel, payload}. One core below keeps the
// calls and reads the answers; two carriers only move the messages: WebKitGTK's
// `tallyfox` script message handler and WebView2's window.chrome.webview channel.

import { BridgeError } from './failure';
import { errorText } from './types';

export type CommandName =
  | 'check_connection'
  | 'get_gameflow_phase'
  | 'capture_champ_select'
  | 'get_damage_ranking'
  | 'get_game_result'
  | 'get_match_list'
  | 'get_queue_names'
  | 'get_history_games'
  | 'settle_game'
  | 'settle_games'
  | 'get_history_notices'
  | 'dismiss_history_notices'
  | 'get_watch_state'
  | 'reconnect'
  | 'retry_game'
  | 'get_shared_folder'
  | 'set_shared_folder'
  | 'export_ledger_file'
  | 'import_ledger_file'
  | 'get_group_ledger';

export type ShellOp =
  | 'window.show'
  | 'window.unminimize'
  | 'window.isVisible'
  | 'window.isMinimized'
  | 'window.resize'
  | 'app.version'
  | 'update.check'
  | 'update.downloadAndInstall'
  | 'process.restart'
  | 'dialog.chooseFolder'
  | 'dialog.saveFile'
  | 'dialog.openFile'
  | 'picture.copy'
  | 'picture.save';

/** Which picture: the files the program makes of it are named after it. */
export type PictureKind = 'result' | 'ledger';

export type Args = Record<string, unknown>;

/** One call as the page posts it. */
export interface PageCall {
  id: number;
  op: string;
  args: Args;
}

/**
 * Moves messages between the page and one kind of web view; it reads none of
 * them. An answer comes back either as the value of `post`'s promise (WebKit)
 * or later through the receiver given to `listen` (WebView2), which also gets
 * the native side's events.
 */
export interface Carrier {
  post(call: PageCall): Promise<unknown> | void;
  listen(receive: (message: unknown) => void): void;
}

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
  /** Fits the window's content to `height` logical px and keeps it on screen. */
  resizeWindow(height: number): Promise<void>;
  appVersion(): Promise<string>;
  checkUpdate(): Promise<UpdateOffer | null>;
  downloadAndInstall(onEvent: (e: UpdateEvent) => void): Promise<void>;
  restart(): Promise<void>;
  /** The system's choose-folder dialog: the chosen folder, or null when cancelled. */
  chooseFolder(title: string): Promise<string | null>;
  /** The system's save dialog for a ledger file (it asks before replacing one). */
  chooseSaveFile(title: string, suggestedName: string): Promise<string | null>;
  /** The system's open dialog for a ledger file. */
  chooseOpenFile(title: string): Promise<string | null>;
  /** Whether the program (or a stand-in for it) is there to carry calls. */
  hasHost(): boolean;
  /** The picture on the clipboard in every form chat programs read. */
  copyPicture(png: Blob, kind: PictureKind): Promise<void>;
  /** Saves the picture where the user chooses: the file's name, or null when cancelled. */
  savePicture(png: Blob, kind: PictureKind): Promise<string | null>;
}

/** What the file dialogs offer: ledger files first, every file as the other choice. */
export const LEDGER_FILE_FILTER = { label: '账本文件', pattern: '*.jsonl' } as const;

/** A dialog's answer: {path} when something was chosen, null when cancelled. */
function chosenPath(v: unknown): string | null {
  if (v === null || typeof v !== 'object') return null;
  const path = (v as { path?: unknown }).path;
  return typeof path === 'string' && path !== '' ? path : null;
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
  /** Where WebKit's host delivers the messages it sends unasked (events). */
  __tallyfoxReceive?: (message: unknown) => void;
  fetch?: (url: string, init?: { cache?: 'no-store' }) => Promise<{ ok: boolean; text(): Promise<string> }>;
}

export const REPLY_UNREADABLE = '程序本体的回复无法读取';

/** WebKit's script message handler with reply: the answer is the value of postMessage's promise. */
export function webkitCarrier(win: BridgeWindow = globalThis as unknown as BridgeWindow): Carrier {
  return {
    post(call) {
      const handler = win.webkit?.messageHandlers?.tallyfox;
      if (!handler) throw new BridgeError(BRIDGE_MISSING, 'internal');
      return Promise.resolve(handler.postMessage(JSON.stringify(call)));
    },
    listen(receive) {
      win.__tallyfoxReceive = receive;
    },
  };
}

/** WebView2's message channel: answers and events alike arrive as 'message' events. */
export function webview2Carrier(win: BridgeWindow = globalThis as unknown as BridgeWindow): Carrier {
  let receiver: ((message: unknown) => void) | undefined;
  let listening: WebViewChannel | undefined;
  const channel = (): WebViewChannel | undefined => {
    const c = win.chrome?.webview;
    if (c && receiver && listening !== c) {
      const receive = receiver;
      c.addEventListener('message', ({ data }) => receive(data));
      listening = c;
    }
    return c;
  };
  return {
    post(call) {
      const c = channel();
      if (!c) throw new BridgeError(BRIDGE_MISSING, 'internal');
      c.postMessage(call);
    },
    listen(receive) {
      receiver = receive;
      channel();
    },
  };
}

/** Whichever host the page runs in: WebView2 when its channel is there, else WebKit. */
export function defaultCarrier(win: BridgeWindow = globalThis as unknown as BridgeWindow): Carrier {
  return win.chrome?.webview ? webview2Carrier(win) : webkitCarrier(win);
}

/** A message as an object: WebKit hands over JSON text, WebView2 the value itself. */
function messageObject(message: unknown): Record<string, unknown> | null {
  let m = message;
  if (typeof m === 'string') {
    try {
      m = JSON.parse(m) as unknown;
    } catch {
      return null;
    }
  }
  return m !== null && typeof m === 'object' && !Array.isArray(m) ? (m as Record<string, unknown>) : null;
}

/**
 * A value of megabytes (the ledger's games) is not handed over through the
 * message channel, which copies and converts it several times: the native
 * side parks it at an address of the page's own origin and answers
 * {fetch: "/reply/<token>"}; the page fetches the JSON text from there, once.
 */
async function fetchParked(win: BridgeWindow, path: string): Promise<unknown> {
  const get = win.fetch ?? (globalThis.fetch as unknown as BridgeWindow['fetch']);
  if (!path.startsWith('/reply/') || !get) throw new BridgeError(REPLY_UNREADABLE, 'internal');
  let text: string;
  try {
    // Each reply is fetched once: nothing of it is worth keeping in a cache.
    const response = await get(path, { cache: 'no-store' });
    if (!response.ok) throw new Error(REPLY_UNREADABLE);
    text = await response.text();
    return JSON.parse(text) as unknown;
  } catch {
    throw new BridgeError(REPLY_UNREADABLE, 'internal');
  }
}

interface Pending {
  resolve(value: unknown): void;
  reject(error: BridgeError): void;
}

/** What the native side answered: the value, the parked value, or its failure with its kind. */
function settle(win: BridgeWindow, call: Pending, answer: Record<string, unknown> | null): void {
  if (answer === null) return call.reject(new BridgeError(REPLY_UNREADABLE, 'internal'));
  if (typeof answer.error === 'string') return call.reject(new BridgeError(answer.error, answer.kind));
  if (typeof answer.fetch === 'string') return call.resolve(fetchParked(win, answer.fetch));
  if ('ok' in answer) return call.resolve(answer.ok ?? null);
  call.reject(new BridgeError(REPLY_UNREADABLE, 'internal'));
}

/** Sends one call and settles with its answer's value. */
export type Send = (op: string, args: Args) => Promise<unknown>;

/** The one transport core: numbers the calls and matches every answer to its call. */
export function connect(carrier: Carrier, win: BridgeWindow = globalThis as unknown as BridgeWindow): Send {
  const pending = new Map<number, Pending>();
  let nextId = 1;

  carrier.listen((message) => {
    const m = messageObject(message);
    if (m === null) return;
    if (typeof m.event === 'number') {
      win.__tallyfoxEvent?.(m.event, m.payload);
      return;
    }
    const call = typeof m.id === 'number' ? pending.get(m.id) : undefined;
    if (!call) return;
    pending.delete(m.id as number);
    settle(win, call, m);
  });

  return (op, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      const call: Pending = { resolve, reject };
      pending.set(id, call);
      const failed = (e: unknown) => {
        if (pending.delete(id)) reject(e instanceof BridgeError ? e : new BridgeError(errorText(e)));
      };
      let answered: Promise<unknown> | void;
      try {
        answered = carrier.post({ id, op, args });
      } catch (e) {
        return failed(e);
      }
      // An answer handed back with the post is this call's, whatever id it names.
      if (answered)
        answered.then((a) => {
          if (pending.delete(id)) settle(win, call, messageObject(a));
        }, failed);
    });
}

/** The event channel the core sends its game-client news on; update progress uses 1 and up. */
export const GAME_EVENT_CHANNEL = 0;

export function createBridge(
  carrier?: Carrier,
  win: BridgeWindow = globalThis as unknown as BridgeWindow,
): Bridge {
  const send = connect(carrier ?? defaultCarrier(win), win);
  const listeners = new Map<number, (e: UpdateEvent) => void>();
  let nextChannel = 1;

  // The native side sends {event: channel, payload} for each progress event;
  // events on unknown or finished channels are dropped.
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

  const invoke = (op: CommandName | ShellOp, args: Args = {}): Promise<unknown> => send(op, args);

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
    async resizeWindow(height) {
      await invoke('window.resize', { height });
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
    chooseFolder: async (title) => chosenPath(await invoke('dialog.chooseFolder', { title })),
    chooseSaveFile: async (title, name) =>
      chosenPath(await invoke('dialog.saveFile', { title, name, filter: LEDGER_FILE_FILTER })),
    chooseOpenFile: async (title) => chosenPath(await invoke('dialog.openFile', { title, filter: LEDGER_FILE_FILTER })),
    hasHost: () => Boolean(win.webkit?.messageHandlers?.tallyfox || win.chrome?.webview),
    async copyPicture(png, kind) {
      await invoke('picture.copy', { png: await blobBase64(png), kind });
    },
    async savePicture(png, kind) {
      const saved = await invoke('picture.save', { png: await blobBase64(png), kind });
      if (saved === null || typeof saved !== 'object') return null;
      const name = (saved as { name?: unknown }).name;
      return typeof name === 'string' ? name : '';
    },
  };
}

/** The bytes as Base64 text, the way the messages carry them. */
export async function blobBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = '';
  // In slices: one call with megabytes of arguments overflows the stack.
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function isUpdateEvent(p: unknown): p is UpdateEvent {
  if (p === null || typeof p !== 'object') return false;
  const e = (p as { event?: unknown }).event;
  return e === 'Started' || e === 'Progress' || e === 'Finished';
}
