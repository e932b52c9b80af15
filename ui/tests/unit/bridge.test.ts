import { describe, expect, it } from 'vitest';
import { BridgeError, failureOf } from '../../src/failure';
import { BRIDGE_MISSING, REPLY_UNREADABLE, createBridge, webkitTransport, webview2Transport, type Transport, type UpdateEvent } from '../../src/bridge';

type Win = Parameters<typeof createBridge>[1];

function recording(reply: (msg: { op: string; args: Record<string, unknown> }) => unknown) {
  const sent: Array<{ op: string; args: Record<string, unknown> }> = [];
  const transport: Transport = async (text) => {
    const msg = JSON.parse(text);
    sent.push(msg);
    return reply(msg);
  };
  const win: NonNullable<Win> = {};
  return { sent, bridge: createBridge(transport, win), win };
}

describe('bridge', () => {
  it('sends {"op","args"} texts and parses the JSON text replies', async () => {
    const { sent, bridge } = recording(({ op }) =>
      op === 'get_game_result' ? '{"gameId":42,"players":[]}' : op === 'check_connection' ? '"暮色疾风"' : 'null',
    );
    await expect(bridge.callCommand('get_game_result', { gameId: 42 })).resolves.toEqual({ gameId: 42, players: [] });
    await expect(bridge.callCommand('check_connection')).resolves.toBe('暮色疾风');
    await expect(bridge.callCommand('resize_window', { height: 530 })).resolves.toBeNull();
    expect(sent).toEqual([
      { op: 'get_game_result', args: { gameId: 42 } },
      { op: 'check_connection', args: {} },
      { op: 'resize_window', args: { height: 530 } },
    ]);
  });

  it.each([
    ['an Error', new Error('API /x 返回 500'), 'API /x 返回 500'],
    ['an object with a message', { name: 'x', message: '无法获取 PUUID' }, '无法获取 PUUID'],
    ['a plain string', 'refused: window.close', 'refused: window.close'],
  ])('turns a rejection with %s into an Error carrying exactly the text', async (_k, thrown, text) => {
    const bridge = createBridge(() => Promise.reject(thrown), {});
    const err = await bridge.callCommand('get_match_list').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe(text);
  });

  it.each([
    ['a failure the native side named', new BridgeError('API /x 返回 503 Service Unavailable', 'client_error'), 'client_error'],
    ['one of another bundle (the demo)', Object.assign(new Error('无对局记录'), { kind: 'no_games' }), 'no_games'],
    ['a kind this page does not know', new BridgeError('x', 'a_later_kind'), null],
    ['a rejection with no kind', new Error('x'), null],
  ])('keeps the kind of %s', async (_k, thrown, kind) => {
    const bridge = createBridge(() => Promise.reject(thrown), {});
    const err = await bridge.callCommand('get_match_list').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect(failureOf(err)).toEqual({ text: (thrown as Error).message, kind });
  });

  it("names its own failures as the program's faults", async () => {
    const missing = await createBridge(webkitTransport({}), {}).callCommand('check_connection').catch((e: unknown) => e);
    expect(failureOf(missing)).toEqual({ text: BRIDGE_MISSING, kind: 'internal' });
    const garbage = await createBridge(async () => '{not json', {}).callCommand('check_connection').catch((e: unknown) => e);
    expect(failureOf(garbage)).toEqual({ text: REPLY_UNREADABLE, kind: 'internal' });
  });

  it('fails with its own text when the native side is missing or answers garbage', async () => {
    const missing = createBridge(webkitTransport({}), {});
    await expect(missing.callCommand('check_connection')).rejects.toThrow(BRIDGE_MISSING);
    const garbage = createBridge(async () => '{not json', {});
    await expect(garbage.callCommand('check_connection')).rejects.toThrow();
  });

  it('goes through window.webkit.messageHandlers.tallyfox.postMessage', async () => {
    const texts: string[] = [];
    const win = {
      webkit: { messageHandlers: { tallyfox: { postMessage: (t: string) => (texts.push(t), Promise.resolve('"0.1.2"')) } } },
    };
    const bridge = createBridge(webkitTransport(win), win);
    await expect(bridge.appVersion()).resolves.toBe('0.1.2');
    expect(texts).toEqual(['{"op":"app.version","args":{}}']);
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
    const transport: Transport = async (text) => {
      const { op, args } = JSON.parse(text);
      if (op !== 'update.downloadAndInstall') return 'null';
      win.__tallyfoxEvent!(args.channel + 100, { event: 'Finished' }); // someone else's channel
      win.__tallyfoxEvent!(args.channel, { event: 'Started', data: { contentLength: 10 } });
      win.__tallyfoxEvent!(args.channel, { event: 'Progress', data: { chunkLength: 4 } });
      win.__tallyfoxEvent!(args.channel, { event: 'Bogus' });
      win.__tallyfoxEvent!(args.channel, { event: 'Finished' });
      setTimeout(() => win.__tallyfoxEvent!(args.channel, { event: 'Finished' }), 0);
      return 'null';
    };
    win = {};
    const bridge = createBridge(transport, win);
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
    await expect(createBridge(async () => JSON.stringify(offer), {}).checkUpdate()).resolves.toEqual(offer);
    await expect(createBridge(async () => 'null', {}).checkUpdate()).resolves.toBeNull();
  });
});

/** A WebView2 message channel: what the page posts, and a host that answers through 'message' events. */
function fakeWebView(answer: (call: { id: number; message: string }) => unknown[] | undefined) {
  const posted: unknown[] = [];
  const listeners: Array<(e: { data: unknown }) => void> = [];
  const deliver = (data: unknown) => listeners.forEach((l) => l({ data }));
  const webview = {
    postMessage(message: unknown) {
      posted.push(message);
      const replies = answer(message as { id: number; message: string }) ?? [];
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
  it('is the default transport when window.chrome.webview is there, and posts {id, message}', async () => {
    const host = fakeWebView(({ id, message }) => [
      { id, reply: JSON.parse(message).op === 'app.version' ? '"0.1.2"' : 'null' },
    ]);
    const bridge = createBridge(undefined, host.win);
    await expect(bridge.appVersion()).resolves.toBe('0.1.2');
    await expect(bridge.callCommand('resize_window', { height: 530 })).resolves.toBeNull();
    expect(host.posted).toEqual([
      { id: 1, message: '{"op":"app.version","args":{}}' },
      { id: 2, message: '{"op":"resize_window","args":{"height":530}}' },
    ]);
    expect(host.listeners).toHaveLength(1);
  });

  it('matches replies to calls by id, whatever order they come in', async () => {
    const held: Array<{ id: number; message: string }> = [];
    const host = fakeWebView((call) => (held.push(call), undefined));
    const bridge = createBridge(webview2Transport(host.win), host.win);
    const first = bridge.callCommand('get_game_result', { gameId: 1 });
    const second = bridge.callCommand('get_game_result', { gameId: 2 });
    host.deliver({ id: held[1]!.id, reply: '{"gameId":2}' });
    host.deliver({ id: 999, reply: '{"gameId":999}' }); // no such call: dropped
    host.deliver({ id: held[0]!.id, reply: '{"gameId":1}' });
    await expect(first).resolves.toEqual({ gameId: 1 });
    await expect(second).resolves.toEqual({ gameId: 2 });
  });

  it('rejects with exactly the error text, and with its own text when there is no host', async () => {
    const host = fakeWebView(({ id }) => [{ id, error: 'API /lol-match-history 返回 404' }]);
    const err = await createBridge(webview2Transport(host.win), host.win).callCommand('get_match_list').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe('API /lol-match-history 返回 404');
    const named = fakeWebView(({ id }) => [{ id, error: '无对局记录', kind: 'no_games' }]);
    const failed = await createBridge(webview2Transport(named.win), named.win).callCommand('get_match_list').catch((e: unknown) => e);
    expect(failureOf(failed)).toEqual({ text: '无对局记录', kind: 'no_games' });
    await expect(createBridge(webview2Transport({}), {}).callCommand('check_connection')).rejects.toThrow(BRIDGE_MISSING);
  });

  it('hands progress events to their download, in order, before the reply settles it', async () => {
    const host = fakeWebView(({ id, message }) => {
      const { op, args } = JSON.parse(message);
      if (op !== 'update.downloadAndInstall') return [{ id, reply: 'null' }];
      return [
        { event: args.channel + 1, payload: { event: 'Finished' } },
        { event: args.channel, payload: { event: 'Started', data: { contentLength: 10 } } },
        { event: args.channel, payload: { event: 'Finished' } },
        { id, reply: 'null' },
        { event: args.channel, payload: { event: 'Finished' } },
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
    const answer = (op: string) => ({ fetch: op === 'get_history_games' ? '/reply/ab12' : '/reply/gone' });
    let win: NonNullable<Win>;
    if (host === 'webkit') {
      win = {
        fetch: origin.fetch,
        webkit: {
          messageHandlers: { tallyfox: { postMessage: (t: string) => Promise.resolve(answer(JSON.parse(t).op)) } },
        },
      } as NonNullable<Win>;
    } else {
      const view = fakeWebView(({ id, message }) => [{ id, ...answer(JSON.parse(message).op) }]);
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

  it('takes an ordinary object reply for a value, and fetches nothing outside the reply addresses', async () => {
    const origin = parking({});
    const win = {
      fetch: origin.fetch,
      webkit: { messageHandlers: { tallyfox: { postMessage: () => Promise.resolve({ fetch: '/index.html' }) } } },
    } as NonNullable<Win>;
    await expect(createBridge(undefined, win).callCommand('check_connection')).resolves.toEqual({ fetch: '/index.html' });
    expect(origin.fetched).toEqual([]);
  });
});
