import type { ComponentChildren, RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { PageController, PageState } from '../models/controller';
import { explainActionError } from '../errors';
import { formatDuration, formatRelativeDate, gameName } from '../format';
import { useQueueNames } from './QueueNames';
import { payersByGame } from '../ledger';
import type { CallCommand } from '../settle';
import type { MatchSummary } from '../types';
import { ErrorText } from './ErrorText';
import { Nav } from './Nav';

interface Props {
  state: PageState;
  controller: PageController;
  /** Where the list was scrolled to; kept while a game from it is open. */
  scroll: RefObject<number>;
  onLedger: () => void;
  /** A damaged history's notice, when one stands. */
  notice?: ComponentChildren;
  callCommand: CallCommand;
}

/**
 * Who paid in each listed game that is stored and settled, read from the
 * history file; nothing for the others, and nothing at all when it cannot be read.
 */
function usePayers(list: MatchSummary[], call: CallCommand): ReadonlyMap<number, string[]> {
  const [payers, setPayers] = useState<ReadonlyMap<number, string[]>>(new Map());
  useEffect(() => {
    let live = true;
    setPayers(new Map());
    if (list.length > 0) {
      payersByGame(call, list).then(
        (m) => live && setPayers(m),
        () => undefined,
      );
    }
    return () => {
      live = false;
    };
  }, [list, call]);
  return payers;
}

export function HistoryPage(p: Props) {
  // A list loaded afresh starts at its top.
  useLayoutEffect(() => {
    if (p.state.historyLoading) p.scroll.current = 0;
  }, [p.state.historyLoading, p.scroll]);
  return (
    <div class="page scrollable history-page">
      <Nav title="历史对局" onBack={() => p.controller.goBack()}>
        <button type="button" class="btn-back nav-end" data-focus="ledger" onClick={p.onLedger}>
          账本
        </button>
      </Nav>
      {p.notice}
      <HistoryBody {...p} />
    </div>
  );
}

function HistoryBody({ state, controller, scroll, callCommand }: Props) {
  const payers = usePayers(state.matchList, callCommand);
  const queues = useQueueNames();
  if (state.historyLoading) return <p class="page-note page-note-all">加载中...</p>;
  if (state.actionError) {
    return (
      <div class="empty-state" role="alert">
        <div class="empty-state-error">
          <ErrorText view={explainActionError(state.actionError)} />
        </div>
        <button type="button" class="btn-s" onClick={() => void controller.loadHistory()}>
          重新加载
        </button>
      </div>
    );
  }
  if (state.matchList.length > 0) {
    return (
      <HistoryList scroll={scroll} busy={state.loading}>
        <p class="list-note" role="status">
          {state.loading ? '正在读取对局详情…' : '最近 20 局 · 点击查看结算'}
        </p>
        {state.matchList.map((m, i) => (
          // Not disabled while a game is loading (it keeps the focus that way);
          // the controller opens one game at a time.
          <button
            type="button"
            class="h-item"
            key={i}
            data-focus={`game-${m.gameId}`}
            aria-disabled={state.loading}
            onClick={() => void controller.viewGame(m.gameId)}
          >
            <span class="h-mode">{gameName(m, queues)}</span>
            <span class="h-dur">{formatDuration(m.gameDuration)}</span>
            <Payers names={payers.get(m.gameId)} />
            <span class="h-time">{formatRelativeDate(m.timestamp)}</span>
            <span class="h-arrow" aria-hidden="true">
              ›
            </span>
          </button>
        ))}
      </HistoryList>
    );
  }
  return (
    <div class="empty-state">
      <div>还没有可显示的对局</div>
      <div class="muted">完成一局游戏后，再来查看最近 20 局。</div>
      <button type="button" class="btn-s" onClick={() => void controller.loadHistory()}>
        刷新记录
      </button>
    </div>
  );
}

function HistoryList({ scroll, busy, children }: { scroll: RefObject<number>; busy: boolean; children: ComponentChildren }) {
  const list = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    el.scrollTop = scroll.current;
    // Kept as it changes: once the list is taken out of the page it reads 0.
    const keep = () => {
      scroll.current = el.scrollTop;
    };
    el.addEventListener('scroll', keep, { passive: true });
    return () => el.removeEventListener('scroll', keep);
  }, [scroll]);
  return (
    <div class="h-list" aria-busy={busy} ref={list}>
      {children}
    </div>
  );
}

function Payers({ names }: { names: string[] | undefined }) {
  const who = names?.join('、') ?? '';
  return (
    <span class="h-payer" title={who && `发红包：${who}`}>
      {who}
    </span>
  );
}
