import { describe, expect, it } from 'vitest';
import {
  BRIDGE_MISSING,
  REPLY_UNREADABLE,
  createBridge,
  webkitCarrier,
  webview2Carrier,
  type Carrier,
  type PageCall,
  type UpdateEvent,
} from '../../src/bridge';
import { BridgeError, failureOf } from '../../src/failure';

type Win = Parameters<typeof createBridge>[1];

/** A host that answers each call with the promise of postMessage, as WebKit's does. */
function answering(answer: (call: PageCall) => unknown): Carrier {
  return { post: async (call) => answer(call), listen: () => undefined };
}

function recording(value: (msg: { op: string; args: Record<string, unknown> }) => string) {
  const sent: Array<{ op: string; args: Record<string, unknown> }> = [];
  const carrier = answering((call) => {
    sent.push({ op: call.op, args: call.args });
    return `{"id":${call.id},"ok":${value(call)}}`;
  });
  const win: NonNullable<Win> = {};
  return { sent, bridge: createBridge(carrier, win), win };
}

describe('bridge', () => {
  it('sends {id, op, args} and resolves with the value of the {id, ok} answer', async () => {
    const { sent, bridge } = recording(({ op }) =>
      op === 'get_game_result' ? '{"gameId":42,"players":[]}' : op === 'check_connection' ? '"暮色疾风"' : 'null',
    );
    await expect(bridge.callCommand('get_game_result', { gameId: 42 })).resolves.toEqual({ gameId: 42, players: [] });
    await expect(bridge.callCommand('check_connection')).resolves.toBe('暮色疾风');
    await expect(bridge.callCommand('get_match_list')).resolves.toBeNull();
    await expect(bridge.resizeWindow(530)).resolves.toBeUndefined();
    expect(sent).toEqual([
      { op: 'get_game_result', args: { gameId: 42 } },
      { op: 'check_connection', args: {} },
      { op: 'get_match_list', args: {} },
      { op: 'window.resize', args: { height: 530 } },
    ]);
  });

  it.each([
    ['a named kind', { error: 'API /x 返回 500', kind: 'client_error' }, 'API /x 返回 500', 'client_error'],
    ['a kind this page does not know', { error: '无法获取 PUUID', kind: 'from_a_newer_core' }, '无法获取 PUUID', null],
    ['no kind', { error: 'refused: window.close' }, 'refused: window.close', null],
  ])('rejects a failure answer with %s as a BridgeError of exactly its text', async (_k, answer, text, kind) => {
    const bridge = createBridge(answering(({ id }) => JSON.stringify({ id, ...answer })), {});
    const err = await bridge.callCommand('get_match_list').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect((err as BridgeError).message).toBe(text);
    expect((err as BridgeError).kind).toBe(kind);
  });

  it.each([
    ['an Error', new Error('不允许的来源'), '不允许的来源'],
    ['an object with a message', { name: 'x', message: '无法获取 PUUID' }, '无法获取 PUUID'],
    ['a plain string', 'refused: window.close', 'refused: window.close'],
  ])('turns a carrier rejecting with %s into a BridgeError carrying exactly the text', async (_k, thrown, text) => {
    const bridge = createBridge({ post: () => Promise.reject(thrown), listen: () => undefined }, {});
    const err = await bridge.callCommand('get_match_list').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect((err as Error).message).toBe(text);
  });

  it('fails with its own text, as a fault of the program, when the native side is missing or answers garbage', async () => {
    const missing = createBridge(webkitCarrier({}), {});
    const gone = await missing.callCommand('check_connection').catch((e: unknown) => e);
    expect(failureOf(gone)).toEqual({ text: BRIDGE_MISSING, kind: 'internal' });
    for (const garbage of ['{not json', '[1]', '{"id":1}', 42]) {
      const bridge = createBridge(answering(() => garbage), {});
      const unreadable = await bridge.callCommand('check_connection').catch((e: unknown) => e);
      expect(failureOf(unreadable)).toEqual({ text: REPLY_UNREADABLE, kind: 'internal' });
    }
  });

  it('goes through window.webkit.messageHandlers.tallyfox.postMessage, and takes events through __tallyfoxReceive', async () => {
    const texts: string[] = [];
    const win: NonNullable<Win> = {
      webkit: {
        messageHandlers: {
          tallyfox: { postMessage: (t: string) => (texts.push(t), Promise.resolve(`{"id":${JSON.parse(t).id},"ok":"0.1.2"}`)) },
        },
      },
    };
    const bridge = createBridge(webkitCarrier(win), win);
    await expect(bridge.appVersion()).resolves.toBe('0.1.2');
    expect(texts).toEqual(['{"id":1,"op":"app.version","args":{}}']);
    const news: unknown[] = [];
    bridge.onGameEvent((e) => news.push(e));
    win.__tallyfoxReceive!('{"event":0,"payload":{"phase":"Lobby"}}');
    win.__tallyfoxReceive!('not json');
    expect(news).toEqual([{ phase: 'Lobby' }]);
  });

  it('shows then un-minimises, and asks "minimised" only of a visible window', async () => {
    let visible = false;
    const { sent, bridge } = recording(({ op }) => (op === 'window.isVisible' ? String(visible) : op === 'window.isMinimized' ? 'true' : 'null'));
    await bridge.showWindow();
    expect(await bridge.isWindowInFront()).toBe(false);
    visible = true;
    expect(await bridge.isWindowInFront()).toBe(false);
    expect(sent.map((m) => m.op)).toEqual(['window.show', 'window.unminimize', 'window.isVisible', 'window.isVisible', 'window.isMinimized']);
  });

  it('delivers update events of its channel in order, and none after the reply', async () => {
    const events: UpdateEvent[] = [];
    let win!: NonNullable<Win>;
    const carrier = answering(({ id, op, args }) => {
      const channel = args.channel as number;
      if (op === 'update.downloadAndInstall') {
        win.__tallyfoxEvent!(channel + 100, { event: 'Finished' }); // someone else's channel
        win.__tallyfoxEvent!(channel, { event: 'Started', data: { contentLength: 10 } });
        win.__tallyfoxEvent!(channel, { event: 'Progress', data: { chunkLength: 4 } });
        win.__tallyfoxEvent!(channel, { event: 'Bogus' });
        win.__tallyfoxEvent!(channel, { event: 'Finished' });
        setTimeout(() => win.__tallyfoxEvent!(channel, { event: 'Finished' }), 0);
      }
      return `{"id":${id},"ok":null}`;
    });
    win = {};
    const bridge = createBridge(carrier, win);
    await bridge.downloadAndInstall((e) => events.push(e));
    await new Promise((r) => setTimeout(r, 5));
    expect(events).toEqual([
      { event: 'Started', data: { contentLength: 10 } },
      { event: 'Progress', data: { chunkLength: 4 } },
      { event: 'Finished' },
    ]);
  });

  it('reads the update offer or null', async () => {
    const offer = { version: '0.1.3', currentVersion: '0.1.2', date: 'd', body: 'b', rawJson: { x: 1 } };
    await expect(createBridge(answering(({ id }) => ({ id, ok: offer })), {}).checkUpdate()).resolves.toEqual(offer);
    await expect(createBridge(answering(({ id }) => ({ id, ok: null })), {}).checkUpdate()).resolves.toBeNull();
  });

  it('hands a picture over as the Base64 text of its very bytes, and reads the saved name or a cancel', async () => {
    // Every byte value, and more than one slice of the encoder.
    const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) % 256);
    const png = new Blob([bytes], { type: 'image/png' });
    let saved = '{"name":"红包局结算-1.png"}';
    const { sent, bridge } = recording(({ op }) => (op === 'picture.save' ? saved : 'null'));
    await bridge.copyPicture(png, 'ledger');
    await expect(bridge.savePicture(png, 'result')).resolves.toBe('红包局结算-1.png');
    saved = 'null';
    await expect(bridge.savePicture(png, 'result')).resolves.toBeNull();
    expect(sent.map((s) => [s.op, s.args.kind])).toEqual([
      ['picture.copy', 'ledger'],
      ['picture.save', 'result'],
      ['picture.save', 'result'],
    ]);
    expect(Buffer.from(sent[0]!.args.png as string, 'base64').equals(Buffer.from(bytes))).toBe(true);
  });

  it('knows whether a host is there to carry calls', () => {
    expect(createBridge(undefined, {}).hasHost()).toBe(false);
    expect(createBridge(undefined, { webkit: { messageHandlers: { tallyfox: { postMessage: () => null } } } }).hasHost()).toBe(true);
    expect(createBridge(undefined, fakeWebView(() => undefined).win).hasHost()).toBe(true);
  });
});

/** A WebView2 message channel: what the page posts, and a host that answers through 'message' events. */
function fakeWebView(answer: (call: PageCall) => unknown[] | undefined) {
  const posted: unknown[] = [];
  const listeners: Array<(e: { data: unknown }) => void> = [];
  const deliver = (data: unknown) => listeners.forEach((l) => l({ data }));
  const webview = {
    postMessage(message: unknown) {
      posted.push(message);
      const replies = answer(message as PageCall) ?? [];
      // The host answers later, each message a task of its own, as a browser delivers them.
      replies.forEach((r) => setTimeout(() => deliver(r), 0));
    },
    addEventListener(type: 'message', listener: (e: { data: unknown }) => void) {
      if (type === 'message') listeners.push(listener);
    },
  };
  return { posted, deliver, listeners, win: { chrome: { webview } } as NonNullable<Win> };
}

describe('bridge over WebView2', () => {
  it('is the default carrier when window.chrome.webview is there, and posts {id, op, args}', async () => {
    const host = fakeWebView(({ id, op }) => [{ id, ok: op === 'app.version' ? '0.1.2' : null }]);
    const bridge = createBridge(undefined, host.win);
    await expect(bridge.appVersion()).resolves.toBe('0.1.2');
    await expect(bridge.callCommand('get_match_list', { from: 3 })).resolves.toBeNull();
    expect(host.posted).toEqual([
      { id: 1, op: 'app.version', args: {} },
      { id: 2, op: 'get_match_list', args: { from: 3 } },
    ]);
    expect(host.listeners).toHaveLength(1);
  });

  it('matches answers to calls by id, whatever order they come in', async () => {
    const held: PageCall[] = [];
    const host = fakeWebView((call) => (held.push(call), undefined));
    const bridge = createBridge(webview2Carrier(host.win), host.win);
    const first = bridge.callCommand('get_game_result', { gameId: 1 });
    const second = bridge.callCommand('get_game_result', { gameId: 2 });
    host.deliver({ id: held[1]!.id, ok: { gameId: 2 } });
    host.deliver({ id: 999, ok: { gameId: 999 } }); // no such call: dropped
    host.deliver({ id: held[0]!.id, ok: { gameId: 1 } });
    await expect(first).resolves.toEqual({ gameId: 1 });
    await expect(second).resolves.toEqual({ gameId: 2 });
  });

  it('rejects with exactly the error text and its kind, and with its own text when there is no host', async () => {
    const host = fakeWebView(({ id }) => [{ id, error: 'API /lol-match-history 返回 404', kind: 'client_error' }]);
    const err = await createBridge(webview2Carrier(host.win), host.win).callCommand('get_match_list').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect((err as BridgeError).message).toBe('API /lol-match-history 返回 404');
    expect((err as BridgeError).kind).toBe('client_error');
    await expect(createBridge(webview2Carrier({}), {}).callCommand('check_connection')).rejects.toThrow(BRIDGE_MISSING);
  });

  it('hands progress events to their download, in order, before the reply settles it', async () => {
    const host = fakeWebView(({ id, op, args }) => {
      const channel = args.channel as number;
      if (op !== 'update.downloadAndInstall') return [{ id, ok: null }];
      return [
        { event: channel + 1, payload: { event: 'Finished' } },
        { event: channel, payload: { event: 'Started', data: { contentLength: 10 } } },
        { event: channel, payload: { event: 'Finished' } },
        { id, ok: null },
        { event: channel, payload: { event: 'Finished' } },
      ];
    });
    const events: UpdateEvent[] = [];
    await createBridge(undefined, host.win).downloadAndInstall((e) => events.push(e));
    await new Promise((r) => setTimeout(r, 5));
    expect(events).toEqual([{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }]);
  });
});

describe('large replies fetched from where the native side parked them', () => {
  /** A page origin that serves each parked text once, as the native side does. */
  function parking(texts: Record<string, string>) {
    const fetched: string[] = [];
    const fetch = async (url: string) => {
      fetched.push(url);
      const text = texts[url];
      delete texts[url];
      return { ok: text !== undefined, text: async () => text ?? 'not found' };
    };
    return { fetched, fetch };
  }

  it.each([
    ['WebKit', 'webkit'],
    ['WebView2', 'webview2'],
  ] as const)('over %s: the parked text is fetched once and parsed; a missing one fails with the bridge text', async (_k, host) => {
    const origin = parking({ '/reply/ab12': '{"stored":2,"games":[[7,"ARAM"]]}' });
    const answer = ({ id, op }: PageCall) => ({ id, fetch: op === 'get_history_games' ? '/reply/ab12' : '/reply/gone' });
    let win: NonNullable<Win>;
    if (host === 'webkit') {
      win = {
        fetch: origin.fetch,
        webkit: {
          messageHandlers: { tallyfox: { postMessage: (t: string) => Promise.resolve(JSON.stringify(answer(JSON.parse(t)))) } },
        },
      } as NonNullable<Win>;
    } else {
      const view = fakeWebView((call) => [answer(call)]);
      win = { ...view.win, fetch: origin.fetch } as NonNullable<Win>;
    }
    const bridge = createBridge(undefined, win);
    await expect(bridge.callCommand('get_history_games', { from: 0, to: 1 })).resolves.toEqual({
      stored: 2,
      games: [[7, 'ARAM']],
    });
    await expect(bridge.callCommand('get_history_notices')).rejects.toThrow(REPLY_UNREADABLE);
    expect(origin.fetched).toEqual(['/reply/ab12', '/reply/gone']);
  });

  it('takes a value that looks like a parked answer for a value, and fetches nothing outside the reply addresses', async () => {
    const origin = parking({});
    const win = {
      fetch: origin.fetch,
      webkit: {
        messageHandlers: {
          tallyfox: {
            postMessage: (t: string) => {
              const { id, op } = JSON.parse(t);
              return Promise.resolve(op === 'check_connection' ? { id, ok: { fetch: '/reply/x' } } : { id, fetch: '/index.html' });
            },
          },
        },
      },
    } as NonNullable<Win>;
    await expect(createBridge(undefined, win).callCommand('check_connection')).resolves.toEqual({ fetch: '/reply/x' });
    await expect(createBridge(undefined, win).callCommand('get_match_list')).rejects.toThrow(REPLY_UNREADABLE);
    expect(origin.fetched).toEqual([]);
  });
});
