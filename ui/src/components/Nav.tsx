import { createContext, type ComponentChildren } from 'preact';
import { useContext } from 'preact/hooks';

/** A finished game's result that waits while another page is open, and the way to it. */
export interface WaitingResult {
  waiting: boolean;
  open: () => void;
}
export const WaitingResultContext = createContext<WaitingResult>({ waiting: false, open: () => undefined });

export function Nav(props: { title: string; onBack: () => void; children?: ComponentChildren }) {
  const result = useContext(WaitingResultContext);
  return (
    <div class="nav">
      <button type="button" class="btn-back" data-focus="back" onClick={props.onBack}>
        返回
      </button>
      <span class="nav-title">{props.title}</span>
      {result.waiting && (
        <button type="button" class="nav-new" title="对局已结束，点击查看结算" onClick={result.open}>
          <span class="nav-new-dot" aria-hidden="true" />
          新结算
        </button>
      )}
      {props.children}
    </div>
  );
}
