// The page side of self-update: one check after start, the banner's states,
// download progress, and the restart once the new version is installed.

import type { UpdateEvent, UpdateOffer } from '../bridge';
import { failureOf, type Failure } from '../failure';
import type { Timers } from '../types';
import { Store } from './store';

export type UpdateStateName = 'idle' | 'available' | 'downloading' | 'ready' | 'failed';

export interface UpdateState {
  updateState: UpdateStateName;
  updateInfo: { version: string; body: string } | null;
  downloadPercent: number;
  /** Why the last attempt failed, as the update facility said it; null unless "failed". */
  updateError: Failure | null;
}

export interface UpdateDeps {
  checkUpdate(): Promise<UpdateOffer | null>;
  downloadAndInstall(onEvent: (e: UpdateEvent) => void): Promise<void>;
  restart(): Promise<void>;
  log(...args: unknown[]): void;
}

export const UPDATE_CHECK_DELAY_MS = 3000;

export function percentOf(received: number, total: number): number {
  if (!(total > 0)) return 0;
  // A server that sends more than it announced must not push the bar past full.
  return Math.min(100, Math.max(0, Math.round((received / total) * 100)));
}

export class UpdateModel extends Store<UpdateState> {
  private received = 0;
  private total = 0;
  private checkTimer: unknown = null;
  // The new version is in place and only the restart failed: a retry restarts.
  private installed = false;

  constructor(private readonly deps: UpdateDeps) {
    super({ updateState: 'idle', updateInfo: null, downloadPercent: 0, updateError: null });
  }

  /** Checks once, `UPDATE_CHECK_DELAY_MS` after the page loaded. */
  schedule(timers: Timers): void {
    this.checkTimer = timers.set(() => {
      this.checkTimer = null;
      void this.checkForUpdate();
    }, UPDATE_CHECK_DELAY_MS);
  }

  cancel(timers: Timers): void {
    if (this.checkTimer !== null) timers.clear(this.checkTimer);
    this.checkTimer = null;
  }

  async checkForUpdate(): Promise<void> {
    try {
      const offer = await this.deps.checkUpdate();
      if (offer && this.state.updateState === 'idle') {
        this.set({ updateState: 'available', updateInfo: { version: offer.version, body: offer.body } });
      }
    } catch (e) {
      this.deps.log('update check failed:', e);
    }
  }

  /** "立即更新", and "重试" after a failure: the whole download again, no restart of the program needed. */
  async installUpdate(): Promise<void> {
    const from = this.state.updateState;
    if (from !== 'available' && from !== 'failed') return;
    if (this.installed) {
      this.set({ updateState: 'ready', updateError: null });
      await this.attempt(() => this.deps.restart());
      return;
    }
    this.received = 0;
    this.total = 0;
    this.set({ updateState: 'downloading', downloadPercent: 0, updateError: null });
    await this.attempt(async () => {
      const offer = await this.deps.checkUpdate();
      if (!offer) {
        // The release was withdrawn since the first check.
        this.set({ updateState: 'idle' });
        return;
      }
      await this.deps.downloadAndInstall((e) => this.onEvent(e));
      this.installed = true;
      await this.deps.restart();
    });
  }

  private async attempt(work: () => Promise<void>): Promise<void> {
    try {
      await work();
    } catch (e) {
      this.deps.log('update install failed:', e);
      this.set({ updateState: 'failed', updateError: failureOf(e) });
    }
  }

  dismiss(): void {
    this.set({ updateState: 'idle', updateError: null });
  }

  private onEvent(e: UpdateEvent): void {
    switch (e.event) {
      case 'Started': {
        const len = e.data?.contentLength;
        this.total = typeof len === 'number' && len > 0 ? len : 0;
        this.received = 0;
        this.set({ downloadPercent: percentOf(this.received, this.total) });
        break;
      }
      case 'Progress': {
        const n = e.data?.chunkLength;
        this.received += typeof n === 'number' && n > 0 ? n : 0;
        this.set({ downloadPercent: percentOf(this.received, this.total) });
        break;
      }
      case 'Finished':
        this.set({ updateState: 'ready' });
        break;
    }
  }
}
