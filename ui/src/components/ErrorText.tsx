import { Fragment } from 'preact';
import { useRef, useState } from 'preact/hooks';
import type { ErrorView } from '../errors';

/** The plain sentence, and the exact technical text one click away. */
export function ErrorText({ view }: { view: ErrorView }) {
  return (
    <>
      <p class="err-lead">
        <Sentence text={view.lead} />
      </p>
      {view.detail !== '' && <TechnicalDetails text={view.detail} />}
    </>
  );
}

/**
 * A sentence whose lines end only at its punctuation. keep-all alone is not
 * enough: WebKit then treats the whole Chinese sentence as one word and, once
 * it overflows, breaks it anywhere.
 */
export function Sentence({ text }: { text: string }) {
  const parts = text.split(/(?<=[，；：。、])/);
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </>
  );
}

type Copied = 'idle' | 'copied' | 'selected';

/** A closed details line with the technical text as it came. */
export function TechnicalDetails({ text }: { text: string }) {
  return (
    <details class="err-details">
      <summary>详细信息</summary>
      <TechnicalText text={text} />
    </details>
  );
}

/** The technical text as it came, and a button that copies it. */
export function TechnicalText({ text }: { text: string }) {
  const code = useRef<HTMLElement>(null);
  const [copied, setCopied] = useState<Copied>('idle');

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied('copied');
    } catch {
      // Without the clipboard the text is at least selected for Ctrl+C.
      const node = code.current;
      const selection = globalThis.getSelection?.();
      if (node && selection) {
        selection.selectAllChildren(node);
        setCopied('selected');
      }
    }
  };

  return (
    <div class="err-tech">
      <code class="err-code" ref={code}>
        {text}
      </code>
      <button type="button" class="btn-copy" onClick={() => void copy()}>
        {copied === 'copied' ? '已复制' : copied === 'selected' ? '已选中，按 Ctrl+C 复制' : '复制'}
      </button>
    </div>
  );
}
