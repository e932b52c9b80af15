import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  SHARE_BUSY_LABEL,
  SHARE_COPIED,
  SHARE_DOWNLOADED,
  SHARE_FAILED,
  SHARE_IDLE_LABEL,
  SHARE_STATUS_MS,
  saveFailedStatus,
  savedStatus,
  shareLabel,
  ShareModel,
  type NativePictures,
  type ShareDeps,
} from '../../src/models/share';
import { BridgeError } from '../../src/failure';
import { pictureSize, svgFromDataUrl } from '../../src/picture';
import { browserTimers } from '../../src/types';
import { deferred, flush } from './helpers';

const png = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: 'image/png' });
const area = {} as HTMLElement;

function share(over: Partial<ShareDeps> = {}) {
  const deps = {
    render: vi.fn(async () => png),
    writeClipboard: vi.fn(async (p: Promise<Blob>) => void (await p)),
    download: vi.fn(),
    now: () => 1735689600000,
    timers: browserTimers,
    ...over,
  } satisfies ShareDeps;
  return { m: new ShareModel(deps), deps };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('share picture', () => {
  it('copies to the clipboard and resets the status after 4000 ms', async () => {
    const { m, deps } = share();
    const p = m.shareResult(area);
    expect(m.state.capturing).toBe(true);
    expect(shareLabel(m.state)).toBe(SHARE_BUSY_LABEL);
    expect(deps.writeClipboard).toHaveBeenCalledTimes(1); // started inside the click
    await p;
    expect(m.state).toEqual({ capturing: false, shareStatus: SHARE_COPIED });
    await vi.advanceTimersByTimeAsync(3999);
    expect(m.state.shareStatus).toBe(SHARE_COPIED);
    await vi.advanceTimersByTimeAsync(1);
    expect(shareLabel(m.state)).toBe(SHARE_IDLE_LABEL);
    expect(deps.download).not.toHaveBeenCalled();
  });

  it('downloads "红包局结算-<ms>.png" when the clipboard refuses', async () => {
    const { m, deps } = share({ writeClipboard: async () => Promise.reject(new Error('NotAllowedError')) });
    await m.shareResult(area);
    expect(deps.download).toHaveBeenCalledWith(png, '红包局结算-1735689600000.png');
    expect(m.state.shareStatus).toBe(SHARE_DOWNLOADED);
  });

  it.each([
    ['the renderer fails', async () => Promise.reject(new Error('tainted'))],
    ['the encoder yields no data', async () => new Blob([])],
  ])('reports a failure when %s', async (_why, render) => {
    const { m, deps } = share({ render });
    await m.shareResult(area);
    expect(m.state).toEqual({ capturing: false, shareStatus: SHARE_FAILED });
    expect(deps.download).not.toHaveBeenCalled();
  });

  it('ignores a second press while capturing, and a missing share area', async () => {
    const slow = deferred<Blob>();
    const { m, deps } = share({ render: vi.fn(() => slow.promise) });
    await m.shareResult(null);
    expect(deps.render).not.toHaveBeenCalled();
    const first = m.shareResult(area);
    await m.shareResult(area);
    expect(deps.render).toHaveBeenCalledTimes(1);
    slow.resolve(png);
    await first;
    expect(m.state.shareStatus).toBe(SHARE_COPIED);
  });

  it('a second capture within 4000 ms replaces the status and restarts the timer', async () => {
    let fail = false;
    const { m } = share({ render: async () => (fail ? Promise.reject(new Error('x')) : png) });
    await m.shareResult(area);
    await vi.advanceTimersByTimeAsync(3000);
    fail = true;
    await m.shareResult(area);
    expect(m.state.shareStatus).toBe(SHARE_FAILED);
    await vi.advanceTimersByTimeAsync(3999);
    expect(m.state.shareStatus).toBe(SHARE_FAILED);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(m.state.shareStatus).toBe('');
  });

  it('cancels the pending reset when disposed', async () => {
    const { m } = share();
    await m.shareResult(area);
    m.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("the program's own picture handling", () => {
  function native(over: Partial<NativePictures> = {}) {
    return { copy: vi.fn(async (_png: Blob) => undefined), save: vi.fn(async (_png: Blob): Promise<string | null> => '红包局结算-1.png'), ...over };
  }

  it("copies through the program, not the page's clipboard", async () => {
    const n = native();
    const { m, deps } = share({ native: n });
    await m.shareResult(area);
    expect(n.copy).toHaveBeenCalledWith(png);
    expect(deps.writeClipboard).not.toHaveBeenCalled();
    expect(m.state).toEqual({ capturing: false, shareStatus: SHARE_COPIED });
  });

  it("falls back to the page's clipboard, then to a download, when the program cannot copy", async () => {
    const refused = native({ copy: vi.fn(async () => Promise.reject(new BridgeError('不允许的操作：picture.copy', 'bad_call'))) });
    const { m, deps } = share({ native: refused });
    await m.shareResult(area);
    expect(await vi.mocked(deps.writeClipboard).mock.calls[0]![0]).toBe(png);
    expect(m.state.shareStatus).toBe(SHARE_COPIED);

    const nothing = share({ native: refused, writeClipboard: vi.fn(async () => Promise.reject(new Error('NotAllowedError'))) });
    await nothing.m.shareResult(area);
    expect(nothing.deps.download).toHaveBeenCalledWith(png, '红包局结算-1735689600000.png');
    expect(nothing.m.state.shareStatus).toBe(SHARE_DOWNLOADED);
  });

  it.each([
    ['saved', async () => '红包账本-9.png', savedStatus('红包账本-9.png'), 1],
    ['cancelled', async () => null, '', 0],
    ['refused', async () => Promise.reject(new BridgeError('磁盘空间已满', 'disk_full')), saveFailedStatus('磁盘空间已满'), 1],
  ])('saving: %s', async (_what, save, status, timers) => {
    const n = native({ save: vi.fn(save) });
    const { m, deps } = share({ native: n });
    await m.saveResult(area);
    expect(n.save).toHaveBeenCalledWith(png);
    expect(deps.download).not.toHaveBeenCalled();
    expect(m.state).toEqual({ capturing: false, shareStatus: status });
    expect(vi.getTimerCount()).toBe(timers);
    await vi.advanceTimersByTimeAsync(SHARE_STATUS_MS);
    expect(m.state.shareStatus).toBe('');
  });

  it('saving through a host that does not offer it downloads', async () => {
    const n = native({ save: vi.fn(async () => Promise.reject(new BridgeError('operation not allowed: picture.save', 'bad_call'))) });
    const { m, deps } = share({ native: n });
    await m.saveResult(area);
    expect(deps.download).toHaveBeenCalledWith(png, '红包局结算-1735689600000.png');
    expect(m.state.shareStatus).toBe(SHARE_DOWNLOADED);
  });

  it('saving in a plain browser downloads; a picture that fails is never handed over', async () => {
    const { m, deps } = share();
    await m.saveResult(area);
    expect(deps.download).toHaveBeenCalledWith(png, '红包局结算-1735689600000.png');
    expect(m.state.shareStatus).toBe(SHARE_DOWNLOADED);

    const n = native();
    const broken = share({ native: n, render: async () => new Blob([]) });
    await broken.m.saveResult(area);
    await broken.m.shareResult(area);
    expect(n.save).not.toHaveBeenCalled();
    expect(n.copy).not.toHaveBeenCalled();
    expect(broken.m.state.shareStatus).toBe(SHARE_FAILED);
  });

  it('one capture at a time across copy and save', async () => {
    const slow = deferred<Blob>();
    const n = native();
    const { m, deps } = share({ native: n, render: vi.fn(() => slow.promise) });
    const first = m.saveResult(area);
    await m.shareResult(area);
    await m.saveResult(area);
    expect(deps.render).toHaveBeenCalledTimes(1);
    slow.resolve(png);
    await first;
    expect(n.copy).not.toHaveBeenCalled();
    expect(n.save).toHaveBeenCalledTimes(1);
  });
});

describe('picture layout', () => {
  it.each([
    // area CSS size, scale -> picture size; the area starts 24 picture px in
    [388, 447, 2, 824, 942, 24],
    [387.5, 446.25, 2, 823, 941, 24],
    [100, 50, 1, 124, 74, 12],
  ])('%s x %s CSS px at %s: %s x %s', (w, h, scale, pw, ph, inset) => {
    expect(pictureSize(w, h, scale)).toEqual({ width: pw, height: ph, inset });
  });

  it.each([
    ['percent-encoded', `data:image/svg+xml;charset=utf-8,${encodeURIComponent('<svg width="1">é</svg>')}`, '<svg width="1">é</svg>'],
    ['Base64 (UTF-8)', `data:image/svg+xml;base64,${Buffer.from('<svg>é</svg>').toString('base64')}`, '<svg>é</svg>'],
    ['not SVG', 'data:image/png;base64,AAAA', null],
    ['broken escape', 'data:image/svg+xml,%E0%A4%A', null],
    ['no comma', 'data:image/svg+xml', null],
  ])('reads an SVG data URL: %s', (_what, url, svg) => {
    expect(svgFromDataUrl(url)).toBe(svg);
  });
});
