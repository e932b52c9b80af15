import type { HistoryNoticesModel, HistoryNoticesState } from '../models/history-notices';

interface Props {
  state: HistoryNoticesState;
  model: HistoryNoticesModel;
}

/** A damaged history's notice: calm, as nothing was lost that the copy does not hold. */
export function HistoryNotices({ state, model }: Props) {
  if (state.notices.length === 0) return null;
  return (
    <div class="history-notice history-damage" role="status">
      {state.notices.map((n) => (
        <p class="history-damage-text" key={n.text}>
          {n.text}
        </p>
      ))}
      {state.error !== '' && <p class="history-damage-text err">{state.error}</p>}
      <button type="button" class="btn-link history-damage-close" onClick={() => void model.dismiss()}>
        知道了
      </button>
    </div>
  );
}
