import { explainUpdateError } from '../errors';
import type { UpdateModel, UpdateState } from '../models/update';
import { Sentence, TechnicalDetails } from './ErrorText';

export function UpdateBanner({ state, model }: { state: UpdateState; model: UpdateModel }) {
  if (state.updateState === 'idle') return null;
  const notes = releaseNotes(state.updateInfo?.body ?? '');
  return (
    <div class="update-banner" role="status">
      {state.updateState === 'available' && (
        <>
          <span class="update-offer">
            <span class="update-text">发现新版本 v{state.updateInfo?.version ?? ''}</span>
            {notes !== '' && (
              <span class="update-notes" title={notes}>
                {notes}
              </span>
            )}
          </span>
          <span class="update-actions">
            <button type="button" class="btn-update-skip" onClick={() => model.dismiss()}>
              稍后
            </button>
            <button type="button" class="btn-update-go" onClick={() => void model.installUpdate()}>
              立即更新
            </button>
          </span>
        </>
      )}
      {state.updateState === 'downloading' && (
        <>
          <span class="update-text">下载中 {state.downloadPercent}%</span>
          <span class="update-progress" aria-hidden="true">
            <span class="update-progress-bar" style={{ width: `${state.downloadPercent}%` }} />
          </span>
        </>
      )}
      {state.updateState === 'ready' && <span class="update-text">下载完成，正在重启...</span>}
      {state.updateState === 'failed' && <Failed state={state} model={model} />}
    </div>
  );
}

function Failed({ state, model }: { state: UpdateState; model: UpdateModel }) {
  const why = state.updateError && explainUpdateError(state.updateError);
  return (
    <>
      <span class="update-text update-failed">
        <span class="update-failed-title">更新失败</span>
        {why && <span class="update-reason">
            <Sentence text={why.lead} />
          </span>}
        {why && <TechnicalDetails text={why.detail} />}
      </span>
      <span class="update-actions">
        <button type="button" class="btn-update-go" onClick={() => void model.installUpdate()}>
          重试
        </button>
        <button type="button" class="btn-update-skip" onClick={() => model.dismiss()}>
          关闭
        </button>
      </span>
    </>
  );
}

/** The feed's notes as the banner shows them: plain lines, without blank ones. */
export function releaseNotes(body: string): string {
  return body
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .join('\n');
}
