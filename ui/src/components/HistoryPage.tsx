import type { PageController, PageState } from '../controller';
import { explainError } from '../errors';
import { formatDuration, formatRelativeDate, gameModeName } from '../format';
import { ErrorText } from './ErrorText';
import { Nav } from './Nav';

interface Props {
  state: PageState;
  controller: PageController;
  onLedger: () => void;
}

export function HistoryPage({ state, controller, onLedger }: Props) {
  return (
    <div class="page scrollable history-page">
      <Nav title="历史对局" onBack={() => controller.goBack()}>
        <button type="button" class="btn-back nav-end" onClick={onLedger}>
          账本
        </button>
      </Nav>
      <HistoryBody state={state} controller={controller} />
    </div>
  );
}

function HistoryBody({ state, controller }: { state: PageState; controller: PageController }) {
  if (state.historyLoading) return <p class="page-note page-note-all">加载中...</p>;
  if (state.errorMsg !== '') {
    return (
      <div class="empty-state" role="alert">
        <div class="empty-state-error">
          <ErrorText view={explainError(state.errorMsg)} />
        </div>
        <button type="button" class="btn-s" onClick={() => void controller.loadHistory()}>
          重新加载
        </button>
      </div>
    );
  }
  if (state.matchList.length > 0) {
    return (
      <div class="h-list" aria-busy={state.loading}>
        <p class="list-note" role="status">
          {state.loading ? '正在读取对局详情…' : '最近 20 局 · 点击查看结算'}
        </p>
        {state.matchList.map((m, i) => (
          <button
            type="button"
            class="h-item"
            key={i}
            disabled={state.loading}
            onClick={() => void controller.viewGame(m.gameId)}
          >
            <span class="h-mode">{gameModeName(m.gameMode)}</span>
            <span class="h-dur">{formatDuration(m.gameDuration)}</span>
            <span class="h-time">{formatRelativeDate(m.timestamp)}</span>
            <span class="h-arrow" aria-hidden="true">
              ›
            </span>
          </button>
        ))}
      </div>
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
