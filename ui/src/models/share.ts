// "Copy a picture of the result": the share area rendered at twice its size,
// handed to the program, which puts it on the clipboard in every form chat
// programs read; in a plain browser put on the clipboard as one PNG item, or
// downloaded when the clipboard refuses. "Save the picture": the program's
// save dialog, or a download in a plain browser.

import { BridgeError } from '../failure';
import { errorText, type Timers } from '../types';
import { Store } from './store';

export const SHARE_COPIED = '图片已复制，可粘贴到聊天';
export const SHARE_DOWNLOADED = '已发起图片下载，请查看下载目录';
export const SHARE_FAILED = '图片生成失败，请重试';
export const SHARE_IDLE_LABEL = '📸 复制截图到剪贴板';
export const SHARE_BUSY_LABEL = '生成中...';
export const SHARE_STATUS_MS = 4000;
export const PICTURE_BACKGROUND = '#0A0E1A';
export const SAVE_LABEL = '保存图片';
export const savedStatus = (name: string): string => `图片已保存：${name}`;
export const saveFailedStatus = (why: string): string => `图片保存失败：${why}`;

export interface ShareState {
  capturing: boolean;
  shareStatus: string;
}

/** The program's own handling of the picture (absent in a plain browser). */
export interface NativePictures {
  copy(png: Blob): Promise<void>;
  /** The saved file's name, or null when the user cancelled the dialog. */
  save(png: Blob): Promise<string | null>;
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
  native?: NativePictures;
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

    const native = this.deps.native;
    const picture = this.renderChecked(area);
    // The page's own clipboard write starts inside the click (see
    // writeClipboard); with the program at hand it is only the fallback.
    const written = native ? null : this.startClipboardWrite(picture);
    let status: string;
    try {
      const png = await picture;
      try {
        if (native) {
          // The program's clipboard, else the page's (an older stand-in that
          // does not know the operation, or a clipboard another program holds).
          await native.copy(png).catch(() => this.startClipboardWrite(Promise.resolve(png)));
        } else {
          await written;
        }
        status = SHARE_COPIED;
      } catch {
        this.deps.download(png, this.downloadFileName());
        status = SHARE_DOWNLOADED;
      }
    } catch {
      status = SHARE_FAILED;
    }
    this.finish(status);
  }

  /** Saves the picture where the user chooses (a download in a plain browser). */
  async saveResult(area: HTMLElement | null): Promise<void> {
    if (!area || this.state.capturing) return;
    this.set({ capturing: true, shareStatus: '' });
    this.cancelReset();

    let status: string;
    let png: Blob;
    try {
      png = await this.renderChecked(area);
    } catch {
      return this.finish(SHARE_FAILED);
    }
    const native = this.deps.native;
    if (native) {
      try {
        const name = await native.save(png);
        // Cancelled: the user knows, nothing to say.
        status = name === null ? '' : savedStatus(name);
      } catch (e) {
        if (e instanceof BridgeError && e.kind === 'bad_call') {
          // A host that does not offer saving (the demo's stand-in): the page's own way.
          this.deps.download(png, this.downloadFileName());
          status = SHARE_DOWNLOADED;
        } else {
          status = saveFailedStatus(errorText(e));
        }
      }
    } else {
      this.deps.download(png, this.downloadFileName());
      status = SHARE_DOWNLOADED;
    }
    this.finish(status);
  }

  dispose(): void {
    this.cancelReset();
  }

  private startClipboardWrite(picture: Promise<Blob>): Promise<void> {
    let written: Promise<void>;
    try {
      written = this.deps.writeClipboard(picture);
    } catch (e) {
      written = Promise.reject(e);
    }
    written.catch(() => undefined);
    return written;
  }

  private downloadFileName(): string {
    return (this.deps.fileName ?? downloadName)(this.deps.now());
  }

  private finish(status: string): void {
    this.set({ capturing: false, shareStatus: status });
    if (status === '') return;
    this.resetTimer = this.deps.timers.set(() => {
      this.resetTimer = null;
      this.set({ shareStatus: '' });
    }, SHARE_STATUS_MS);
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
