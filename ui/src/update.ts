// The page side of self-update: one check after start, the banner's states,
// download progress, and the restart once the new version is installed.

import type { UpdateEvent, UpdateOffer } from './bridge';
import type { Timers } from './types';

export type UpdateStateName = 'idle' | 'available' | 'downloading' | 'ready' | 'failed';

export interface UpdateState {
  updateState: UpdateStateName;
  updateInfo: { version: string; body: string } | null;
  downloadPercent: number;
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

export class UpdateModel {
  private _state: UpdateState = { updateState: 'idle', updateInfo: null, downloadPercent: 0 };
  private readonly listeners = new Set<(s: UpdateState) => void>();
  private received = 0;
  private total = 0;
  private checkTimer: unknown = null;

  constructor(private readonly deps: UpdateDeps) {}

  get state(): UpdateState {
    return this._state;
  }

  subscribe(listener: (s: UpdateState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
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
      if (offer && this._state.updateState === 'idle') {
        this.set({ updateState: 'available', updateInfo: { version: offer.version, body: offer.body } });
      }
    } catch (e) {
      this.deps.log('update check failed:', e);
    }
  }

  async installUpdate(): Promise<void> {
    if (this._state.updateState !== 'available') return;
    this.received = 0;
    this.total = 0;
    this.set({ updateState: 'downloading', downloadPercent: 0 });
    try {
      const offer = await this.deps.checkUpdate();
      if (!offer) {
        // The release was withdrawn since the first check.
        this.set({ updateState: 'idle' });
        return;
      }
      await this.deps.downloadAndInstall((e) => this.onEvent(e));
      await this.deps.restart();
    } catch (e) {
      this.deps.log('update install failed:', e);
      this.set({ updateState: 'failed' });
    }
  }

  dismiss(): void {
    this.set({ updateState: 'idle' });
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

  private set(patch: Partial<UpdateState>): void {
    this._state = { ...this._state, ...patch };
    for (const l of this.listeners) l(this._state);
  }
}
