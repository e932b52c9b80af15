// The group's side of the ledger: the shared folder setting, the 全组 view of
// the chosen period (read again while it is on screen, so that a friend's new
// line shows within a couple of seconds), and the ledger file sent by hand.

import type { Args, CommandName } from '../bridge';
import { decodeGroupLedger, decodeSharedFolder, groupUnchanged, type GroupLedger, type SharedFolder } from '../group';
import { periodRange, type Period } from '../ledger';
import { errorText, type Timers } from '../types';
import { Store } from './store';

/** How often the 全组 view asks whether a friend's file changed: a listing of the folder, no read. */
export const GROUP_POLL_MS = 1000;
export const FILE_STATUS_MS = 6000;
export const PREFIX_GROUP_FAILED = '全组账本暂时无法读取：';

export type LedgerScope = 'mine' | 'group';

export interface GroupState {
  scope: LedgerScope;
  folder: SharedFolder | null;
  /** A folder being chosen or turned off. */
  folderBusy: boolean;
  folderError: string;
  group: GroupLedger | null;
  /** The period of `group`. */
  period: Period | null;
  loading: boolean;
  error: string;
  /** What the last export or import did, or why it failed. */
  fileStatus: string;
  fileError: boolean;
  fileBusy: boolean;
}

export interface GroupDeps {
  callCommand(name: CommandName, args?: Args): Promise<unknown>;
  /** The native dialogs: the chosen path, or null when the user cancelled. */
  chooseFolder(): Promise<string | null>;
  chooseSaveFile(suggestedName: string): Promise<string | null>;
  chooseOpenFile(): Promise<string | null>;
  now(): number;
  timers: Timers;
}

const initial = (): GroupState => ({
  scope: 'mine',
  folder: null,
  folderBusy: false,
  folderError: '',
  group: null,
  period: null,
  loading: false,
  error: '',
  fileStatus: '',
  fileError: false,
  fileBusy: false,
});

/** The file name offered when exporting: the same format as the folder's files. */
export const exportFileName = (deviceId: string, now: number): string => {
  const d = new Date(now);
  const day = `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
  return deviceId !== '' ? `tallyfox-${deviceId}-${day}.jsonl` : `tallyfox-账本-${day}.jsonl`;
};

export class GroupLedgerModel extends Store<GroupState> {
  private generation = 0;
  private poll: unknown = null;
  private statusTimer: unknown = null;
  private watching = 0;
  private disposed = false;

  constructor(private readonly deps: GroupDeps) {
    super(initial());
  }

  /** Reads the shared folder setting (once at start, and whenever the settings show). */
  async loadFolder(): Promise<void> {
    try {
      this.set({ folder: decodeSharedFolder(await this.deps.callCommand('get_shared_folder', {})) });
    } catch (e) {
      this.set({ folderError: `无法读取共享账本文件夹的设置：${errorText(e)}` });
    }
  }

  /** Lets the user pick the folder the friends sync; this machine's ledger is written there first. */
  async chooseFolder(): Promise<void> {
    if (this.state.folderBusy) return;
    this.set({ folderBusy: true, folderError: '' });
    try {
      const path = await this.deps.chooseFolder();
      if (path === null) return;
      this.set({ folder: decodeSharedFolder(await this.deps.callCommand('set_shared_folder', { path })) });
      this.changed();
    } catch (e) {
      this.set({ folderError: `未能设置共享账本文件夹：${errorText(e)}` });
    } finally {
      this.set({ folderBusy: false });
    }
  }

  /** Stops sharing; the file already in the folder stays for the friends. */
  async turnOff(): Promise<void> {
    if (this.state.folderBusy) return;
    this.set({ folderBusy: true, folderError: '' });
    try {
      this.set({ folder: decodeSharedFolder(await this.deps.callCommand('set_shared_folder', { path: null })) });
      this.changed();
    } catch (e) {
      this.set({ folderError: `未能关闭共享：${errorText(e)}` });
    } finally {
      this.set({ folderBusy: false });
    }
  }

  async exportFile(): Promise<void> {
    if (this.state.fileBusy) return;
    this.set({ fileBusy: true });
    try {
      const path = await this.deps.chooseSaveFile(exportFileName(this.state.folder?.deviceId ?? '', this.deps.now()));
      if (path === null) return;
      const reply = (await this.deps.callCommand('export_ledger_file', { path })) as { lines?: unknown } | null;
      const lines = Number.isSafeInteger(reply?.lines) ? (reply!.lines as number) : null;
      this.setStatus(`账本文件已导出：${baseName(path)}${lines !== null ? `（${lines} 条）` : ''}，可发给好友导入。`, false);
    } catch (e) {
      this.setStatus(`账本文件未能导出：${errorText(e)}`, true);
    } finally {
      this.set({ fileBusy: false });
    }
  }

  async importFile(): Promise<void> {
    if (this.state.fileBusy) return;
    this.set({ fileBusy: true });
    try {
      const path = await this.deps.chooseOpenFile();
      if (path === null) return;
      const reply = (await this.deps.callCommand('import_ledger_file', { path })) as { owner?: unknown; added?: unknown } | null;
      const owner = typeof reply?.owner === 'string' && reply.owner !== '' ? reply.owner : '好友';
      const added = Number.isSafeInteger(reply?.added) ? (reply!.added as number) : 0;
      this.setStatus(
        added > 0 ? `已导入${owner}的账本：新增 ${added} 条。` : `${owner}的账本已导入过，没有新内容。`,
        false,
      );
      this.changed();
    } catch (e) {
      this.setStatus(`账本文件未能导入：${errorText(e)}`, true);
    } finally {
      this.set({ fileBusy: false });
    }
  }

  setScope(scope: LedgerScope, period: Period): void {
    this.set({ scope });
    if (scope === 'group') void this.load(period);
  }

  /** The period shown changed: the group view follows it. */
  periodChanged(period: Period): void {
    if (this.state.scope === 'group') void this.load(period);
  }

  /**
   * The ledger page is on screen until the returned function is called: the
   * 全组 view asks every second whether a file changed, and reads it again
   * when one did.
   */
  watch(period: () => Period): () => void {
    this.watching += 1;
    // Which member is the user, and what the export file is called.
    if (!this.state.folder) void this.loadFolder();
    if (this.state.scope === 'group') void this.load(period());
    const tick = () => {
      this.poll = this.deps.timers.set(() => {
        if (this.disposed || this.watching === 0) return;
        if (this.state.scope === 'group' && !this.state.loading) void this.refresh(period()).finally(tick);
        else tick();
      }, GROUP_POLL_MS);
    };
    if (this.watching === 1) tick();
    return () => {
      this.watching -= 1;
      if (this.watching === 0 && this.poll !== null) {
        this.deps.timers.clear(this.poll);
        this.poll = null;
      }
    };
  }

  /** Reads the period, showing it as loading. */
  async load(period: Period): Promise<void> {
    const g = ++this.generation;
    const keep = this.state.period === period ? this.state.group : null;
    this.set({ loading: keep === null, error: '', period, group: keep });
    try {
      const group = decodeGroupLedger(await this.deps.callCommand('get_group_ledger', periodRange(period, this.deps.now())));
      if (g === this.generation) this.set({ group });
    } catch (e) {
      if (g === this.generation) this.set({ error: PREFIX_GROUP_FAILED + errorText(e) });
    } finally {
      if (g === this.generation) this.set({ loading: false });
    }
  }

  /** Asks whether anything changed since the view on show; reads it again only then. */
  async refresh(period: Period): Promise<void> {
    const shown = this.state.group;
    if (!shown || this.state.period !== period) return this.load(period);
    const g = ++this.generation;
    try {
      const reply = await this.deps.callCommand('get_group_ledger', {
        ...periodRange(period, this.deps.now()),
        unless: shown.version,
      });
      if (g !== this.generation || groupUnchanged(reply, shown.version)) return;
      this.set({ group: decodeGroupLedger(reply), error: '' });
    } catch (e) {
      // The view stays as last read; the failure is said above it.
      if (g === this.generation) this.set({ error: PREFIX_GROUP_FAILED + errorText(e) });
    }
  }

  /** The files changed by this machine's hand: what is on show is read again. */
  private changed(): void {
    if (this.state.scope === 'group' && this.state.period) void this.load(this.state.period);
    else this.set({ group: null, period: null });
  }

  dispose(): void {
    this.disposed = true;
    this.generation += 1;
    if (this.poll !== null) this.deps.timers.clear(this.poll);
    this.poll = null;
    this.clearStatus();
  }

  private setStatus(text: string, error: boolean): void {
    this.clearStatus();
    this.set({ fileStatus: text, fileError: error });
    // A failure stays until the next try; a success fades.
    if (!error)
      this.statusTimer = this.deps.timers.set(() => {
        this.statusTimer = null;
        this.set({ fileStatus: '' });
      }, FILE_STATUS_MS);
  }

  private clearStatus(): void {
    if (this.statusTimer !== null) this.deps.timers.clear(this.statusTimer);
    this.statusTimer = null;
  }
}

const baseName = (path: string): string => path.split(/[\\/]/).pop() ?? path;
