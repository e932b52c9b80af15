// "Copy a picture of the result": the share area rendered at twice its size,
// put on the clipboard as one PNG item, or downloaded when the clipboard refuses.

import type { Timers } from '../types';
import { Store } from './store';

export const SHARE_COPIED = '图片已复制，可粘贴到聊天';
export const SHARE_DOWNLOADED = '已发起图片下载，请查看下载目录';
export const SHARE_FAILED = '图片生成失败，请重试';
export const SHARE_IDLE_LABEL = '📸 复制截图到剪贴板';
export const SHARE_BUSY_LABEL = '生成中...';
export const SHARE_STATUS_MS = 4000;
export const PICTURE_BACKGROUND = '#0A0E1A';

export interface ShareState {
  capturing: boolean;
  shareStatus: string;
}

export interface ShareDeps {
  /** Renders the element to PNG bytes. */
  render(el: HTMLElement): Promise<Blob>;
  /**
   * Writes one image/png item. It gets the promise of the picture, not the
   * picture, so the write can start inside the click: browsers let a page
   * write the clipboard only during the user's gesture. (Our window's web
   * view lets the page use the clipboard at any time; a browser does not.)
   */
  writeClipboard(png: Promise<Blob>): Promise<void>;
  download(png: Blob, fileName: string): void;
  now(): number;
  timers: Timers;
  /** The downloaded picture's name; the result's by default. */
  fileName?(ms: number): string;
}

export const shareLabel = (s: ShareState): string =>
  s.shareStatus !== '' ? s.shareStatus : s.capturing ? SHARE_BUSY_LABEL : SHARE_IDLE_LABEL;

export const downloadName = (ms: number): string => `红包局结算-${ms}.png`;

export class ShareModel extends Store<ShareState> {
  private resetTimer: unknown = null;

  constructor(private readonly deps: ShareDeps) {
    super({ capturing: false, shareStatus: '' });
  }

  /** Must be called synchronously from the click handler (see writeClipboard). */
  async shareResult(area: HTMLElement | null): Promise<void> {
    if (!area || this.state.capturing) return;
    this.set({ capturing: true, shareStatus: '' });
    this.cancelReset();

    let status: string;
    const picture = this.renderChecked(area);
    let written: Promise<void>;
    try {
      written = this.deps.writeClipboard(picture);
    } catch (e) {
      written = Promise.reject(e);
    }
    written.catch(() => undefined);
    try {
      const png = await picture;
      try {
        await written;
        status = SHARE_COPIED;
      } catch {
        this.deps.download(png, (this.deps.fileName ?? downloadName)(this.deps.now()));
        status = SHARE_DOWNLOADED;
      }
    } catch {
      status = SHARE_FAILED;
    }

    this.set({ capturing: false, shareStatus: status });
    this.resetTimer = this.deps.timers.set(() => {
      this.resetTimer = null;
      this.set({ shareStatus: '' });
    }, SHARE_STATUS_MS);
  }

  dispose(): void {
    this.cancelReset();
  }

  private async renderChecked(area: HTMLElement): Promise<Blob> {
    const png = await this.deps.render(area);
    if (!png || png.size === 0) throw new Error('empty picture');
    return png;
  }

  private cancelReset(): void {
    if (this.resetTimer !== null) this.deps.timers.clear(this.resetTimer);
    this.resetTimer = null;
  }
}

// ---- the browser's side ----

export async function renderWithSnapdom(el: HTMLElement): Promise<Blob> {
  // Loaded on the first share only: it is the largest piece of the page.
  const { renderPng } = await import('../snapshot');
  return renderPng(el, PICTURE_BACKGROUND);
}

export function writeClipboardImage(png: Promise<Blob>): Promise<void> {
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard || typeof ClipboardItem === 'undefined') {
    return Promise.reject(new Error('clipboard unavailable'));
  }
  return clipboard.write([new ClipboardItem({ 'image/png': png })]);
}

export function downloadBlob(png: Blob, fileName: string, timers: Timers): void {
  const url = URL.createObjectURL(png);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.rel = 'noopener';
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  timers.set(() => URL.revokeObjectURL(url), 1000);
}
