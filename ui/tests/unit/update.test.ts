import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateEvent, UpdateOffer } from '../../src/bridge';
import { browserTimers } from '../../src/types';
import { percentOf, UpdateModel, type UpdateDeps } from '../../src/models/update';
import { deferred, flush } from './helpers';
import { BridgeError } from '../../src/failure';

const offer: UpdateOffer = { version: '0.1.3', currentVersion: '0.1.2', date: '2025-01-01', body: '说明', rawJson: {} };

function model(over: Partial<UpdateDeps> = {}) {
  const log = vi.fn();
  const deps: UpdateDeps = {
    checkUpdate: vi.fn(async () => offer),
    downloadAndInstall: vi.fn(async () => undefined),
    restart: vi.fn(async () => undefined),
    log,
    ...over,
  };
  const m = new UpdateModel(deps);
  const states: string[] = [];
  m.subscribe((s) => {
    if (states.at(-1) !== s.updateState) states.push(s.updateState);
  });
  return { m, deps, log, states };
}

describe('update check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('checks once, 3000 ms after load, and offers the new version', async () => {
    const { m, deps } = model();
    m.schedule(browserTimers);
    await vi.advanceTimersByTimeAsync(2999);
    expect(deps.checkUpdate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(deps.checkUpdate).toHaveBeenCalledTimes(1);
    expect(m.state).toEqual({
      updateState: 'available',
      updateInfo: { version: '0.1.3', body: '说明' },
      downloadPercent: 0,
      updateError: null,
    });
    await vi.advanceTimersByTimeAsync(60000);
    expect(deps.checkUpdate).toHaveBeenCalledTimes(1);
  });

  it('is cancelled when the page unloads first', async () => {
    const { m, deps } = model();
    m.schedule(browserTimers);
    await vi.advanceTimersByTimeAsync(1000);
    m.cancel(browserTimers);
    await vi.advanceTimersByTimeAsync(5000);
    expect(deps.checkUpdate).not.toHaveBeenCalled();
  });

  it('changes nothing when there is no update, and only logs a failure', async () => {
    const none = model({ checkUpdate: async () => null });
    await none.m.checkForUpdate();
    expect(none.m.state.updateState).toBe('idle');

    const err = new Error('feed down');
    const broken = model({ checkUpdate: async () => Promise.reject(err) });
    await broken.m.checkForUpdate();
    expect(broken.m.state.updateState).toBe('idle');
    expect(broken.log).toHaveBeenCalledWith('update check failed:', err);
  });
});

describe('install', () => {
  async function available(over: Partial<UpdateDeps> = {}) {
    const h = model(over);
    await h.m.checkForUpdate();
    expect(h.m.state.updateState).toBe('available');
    return h;
  }

  it('downloads with progress, is ready on "Finished", then restarts', async () => {
    let send!: (e: UpdateEvent) => void;
    const done = deferred<void>();
    const h = await available({
      downloadAndInstall: (onEvent) => {
        send = onEvent;
        return done.promise;
      },
    });
    const running = h.m.installUpdate();
    expect(h.m.state).toMatchObject({ updateState: 'downloading', downloadPercent: 0 });
    await flush();
    send({ event: 'Started', data: { contentLength: 3000 } });
    send({ event: 'Progress', data: { chunkLength: 1000 } });
    expect(h.m.state.downloadPercent).toBe(33);
    send({ event: 'Progress', data: { chunkLength: 1015 } });
    expect(h.m.state.downloadPercent).toBe(67);
    send({ event: 'Progress', data: { chunkLength: 985 } });
    expect(h.m.state.downloadPercent).toBe(100);
    send({ event: 'Finished' });
    expect(h.m.state.updateState).toBe('ready');
    expect(h.deps.restart).not.toHaveBeenCalled();
    done.resolve();
    await running;
    expect(h.deps.restart).toHaveBeenCalledTimes(1);
    expect(h.states).toEqual(['available', 'downloading', 'ready']);
  });

  it('counts anew when the package starts again from its next address, with no failure between', async () => {
    const percents: number[] = [];
    const h = await available({
      downloadAndInstall: async (onEvent) => {
        const step = (e: UpdateEvent) => {
          onEvent(e);
          percents.push(h.m.state.downloadPercent);
        };
        step({ event: 'Started', data: { contentLength: 3000 } });
        step({ event: 'Progress', data: { chunkLength: 2000 } });
        // That address broke off; the next one serves the whole file.
        step({ event: 'Started', data: { contentLength: 3000 } });
        step({ event: 'Progress', data: { chunkLength: 1000 } });
        step({ event: 'Progress', data: { chunkLength: 2000 } });
        step({ event: 'Finished' });
      },
    });
    await h.m.installUpdate();
    expect(percents).toEqual([0, 67, 0, 33, 100, 100]);
    expect(h.states).toEqual(['available', 'downloading', 'ready']);
    expect(h.m.state.updateError).toBeNull();
  });

  it('shows 0 % without a content length until "Finished"', async () => {
    const percents: number[] = [];
    const h = await available({
      downloadAndInstall: async (onEvent) => {
        onEvent({ event: 'Started', data: {} });
        for (let i = 0; i < 3; i++) {
          onEvent({ event: 'Progress', data: { chunkLength: 5000 } });
          percents.push(h.m.state.downloadPercent);
        }
        onEvent({ event: 'Finished' });
      },
    });
    await h.m.installUpdate();
    expect(percents).toEqual([0, 0, 0]);
    expect(h.m.state.updateState).toBe('ready');
  });

  it('goes back to idle when the release was withdrawn', async () => {
    let calls = 0;
    const h = await available({ checkUpdate: async () => (++calls === 1 ? offer : null) });
    await h.m.installUpdate();
    expect(h.m.state.updateState).toBe('idle');
    expect(h.deps.downloadAndInstall).not.toHaveBeenCalled();
  });

  it.each([
    ['the second check', { checkUpdate: vi.fn().mockResolvedValueOnce(offer).mockRejectedValue(new Error('x')) }],
    ['the download or signature check', { downloadAndInstall: async () => Promise.reject(new BridgeError('signature mismatch', 'update_signature')) }],
    ['the restart', { restart: async () => Promise.reject(new Error('cannot restart')) }],
  ] as const)('a failure of %s ends in "failed" and a console line', async (_what, over) => {
    const h = await available(over as Partial<UpdateDeps>);
    await h.m.installUpdate();
    expect(h.m.state.updateState).toBe('failed');
    expect(h.m.state.updateError?.text).toBeTruthy();
    expect(h.log).toHaveBeenCalledWith('update install failed:', expect.any(Error));
    h.m.dismiss();
    expect(h.m.state).toMatchObject({ updateState: 'idle', updateError: null });
    await h.m.installUpdate();
    expect(h.m.state.updateState).toBe('idle');
  });

  it('"重试" after a refused package checks and downloads again, and restarts once it is fine', async () => {
    const refused = '安装包签名无效：安装包的签名无效';
    const download = vi.fn().mockRejectedValueOnce(new BridgeError(refused, 'update_signature')).mockImplementation(async (onEvent) => {
      onEvent({ event: 'Started', data: { contentLength: 10 } });
      onEvent({ event: 'Progress', data: { chunkLength: 10 } });
      onEvent({ event: 'Finished' });
    });
    const h = await available({ downloadAndInstall: download });
    await h.m.installUpdate();
    expect(h.m.state).toMatchObject({ updateState: 'failed', updateError: { text: refused, kind: 'update_signature' } });
    expect(h.deps.restart).not.toHaveBeenCalled();

    const retry = h.m.installUpdate();
    expect(h.m.state).toMatchObject({ updateState: 'downloading', downloadPercent: 0, updateError: null });
    await retry;
    expect(h.deps.checkUpdate).toHaveBeenCalledTimes(3);
    expect(download).toHaveBeenCalledTimes(2);
    expect(h.deps.restart).toHaveBeenCalledTimes(1);
    expect(h.states).toEqual(['available', 'downloading', 'failed', 'downloading', 'ready']);
  });

  it('"重试" after a failed restart only restarts: the new version is in place already', async () => {
    const restart = vi.fn().mockRejectedValueOnce(new BridgeError('无法重新启动程序', 'update_restart')).mockResolvedValue(undefined);
    const h = await available({ restart });
    await h.m.installUpdate();
    expect(h.m.state).toMatchObject({ updateState: 'failed', updateError: { text: '无法重新启动程序', kind: 'update_restart' } });
    await h.m.installUpdate();
    expect(h.deps.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(restart).toHaveBeenCalledTimes(2);
    expect(h.m.state).toMatchObject({ updateState: 'ready', updateError: null });
  });

  it('"稍后" hides the offer and a second install does nothing', async () => {
    const h = await available();
    h.m.dismiss();
    expect(h.m.state.updateState).toBe('idle');
    await h.m.installUpdate();
    expect(h.deps.downloadAndInstall).not.toHaveBeenCalled();
  });

  it.each([
    [0, 0, 0],
    [500, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [1, 200, 1],
    [1, 201, 0],
    [3000, 3000, 100],
    [4000, 3000, 100],
  ])('percentOf(%s, %s) = %s', (received, total, expected) => {
    expect(percentOf(received, total)).toBe(expected);
  });
});
