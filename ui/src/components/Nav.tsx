import type { ComponentChildren } from 'preact';

export function Nav(props: { title: string; onBack: () => void; children?: ComponentChildren }) {
  return (
    <div class="nav">
      <button type="button" class="btn-back" onClick={props.onBack}>
        返回
      </button>
      <span class="nav-title">{props.title}</span>
      {props.children}
    </div>
  );
}
