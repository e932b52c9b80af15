import { useEffect } from 'preact/hooks';
import type { GroupLedgerModel, GroupState } from '../models/group-ledger';

interface Props {
  group: GroupState;
  model: GroupLedgerModel;
}

/**
 * The folder the friends sync by any means (a cloud drive, a synced folder, a
 * network share). Each Tallyfox writes only its own file there and reads the
 * others'; turning it off leaves the file for the friends.
 */
export function SharedFolderSetting({ group, model }: Props) {
  useEffect(() => void model.loadFolder(), [model]);
  const path = group.folder?.path ?? null;
  return (
    <div class="folder-box" aria-label="共享账本文件夹">
      <div class={path ? 'folder-path' : 'folder-path none'} title={path ?? undefined}>
        {path ?? '未设置：账本只在这台电脑上'}
      </div>
      <div class="row folder-actions">
        <button type="button" class="btn-s folder-choose" data-focus="folder-choose" disabled={group.folderBusy} onClick={() => void model.chooseFolder()}>
          {path ? '更换文件夹' : '选择文件夹'}
        </button>
        {path && (
          <button type="button" class="btn-s folder-off" disabled={group.folderBusy} onClick={() => void model.turnOff()}>
            关闭共享
          </button>
        )}
      </div>
      {group.folderError !== '' ? (
        <p class="err folder-err" role="alert">
          {group.folderError}
        </p>
      ) : (
        <p class="stake-note folder-note">
          选一个好友们都同步的文件夹（网盘、同步盘、局域网共享均可）。每台电脑只写自己的文件，账本的「全组」显示大家的对局。
        </p>
      )}
    </div>
  );
}
