import { GAME_UNREADABLE_TEXT, GAME_WAITING_TEXT, type PageController, type PageState } from '../models/controller';
import { explainActionError, explainError } from '../errors';
import type { Failure } from '../failure';
import { phaseName } from '../format';
import { useContext } from 'preact/hooks';
import { ErrorText, Sentence, TechnicalDetails, TechnicalText } from './ErrorText';
import { BrandLogo, Dots, StatusRing } from './Graphics';
import { WaitingResultContext } from './Nav';

interface Props {
  state: PageState;
  ruleName: string;
  /** The four-friend mode's name where the rule uses it, else empty. */
  modeName: string;
  controller: PageController;
  onLedger: () => void;
}

export function StatusPage(p: Props) {
  return (
    <>
      <WaitingMark />
      {p.state.connStatus === 'connected' ? <Connected {...p} /> : <Disconnected {...p} />}
    </>
  );
}

/** The same mark as on the other pages' bars, while a finished game's result waits to be opened. */
function WaitingMark() {
  const result = useContext(WaitingResultContext);
  if (!result.waiting) return null;
  return (
    <button type="button" class="nav-new status-new" title="对局已结束，点击查看结算" onClick={result.open}>
      <span class="nav-new-dot" aria-hidden="true" />
      新结算
    </button>
  );
}

function Disconnected({ state, controller, onLedger }: Props) {
  return (
    <div class="center-page status-page">
      <BrandLogo />
      <h1 class="title">Tallyfox</h1>
      <p class="sub">等待连接英雄联盟</p>
      <p class="connection-guide">
        打开并登录客户端后会自动连接。
        <br />
        请在选英雄前启动助手，以记录准确分队。
      </p>
      <Dots />
      <div class="row row-after-dots-16">
        {/* aria-disabled, not disabled: a disabled button drops the keyboard's focus. */}
        <button
          type="button"
          class="btn-s"
          data-focus="reconnect"
          aria-disabled={state.connecting}
          onClick={() => void controller.retryConnection()}
        >
          {state.connecting ? '连接中…' : '重新连接'}
        </button>
        <button type="button" class="btn-s" data-focus="ledger" onClick={onLedger}>
          账本
        </button>
        <button type="button" class="btn-s" data-focus="settings" onClick={() => controller.openSettings()}>
          设置
        </button>
      </div>
      {state.adminHint && <p class="connection-guide admin-hint">仍未连接？尝试以管理员身份重新打开助手。</p>}
      {state.connectionError && (
        <details class="connection-details">
          <summary>连接详情 · 每 5 秒自动重试</summary>
          <div class="connection-details-body">
            <ConnectionError failure={state.connectionError} />
          </div>
        </details>
      )}
    </div>
  );
}

function Connected({ state, ruleName, modeName, controller, onLedger }: Props) {
  return (
    <div class="center-page status-page">
      <StatusRing />
      <h1 class="title">已连接</h1>
      <div class="name">{state.summonerName}</div>
      <p class="sub">{state.gamePhase !== '' ? phaseName(state.gamePhase) : '等待对局结束'}</p>
      <div class="rule-tag">
        规则：{ruleName}
        {modeName !== '' && ` · ${modeName}`}
      </div>
      {state.champSelectRecorded && (
        <p class="champ-recording" role="status">
          <span class="champ-recording-dot" aria-hidden="true" />
          正在记录选英雄楼层
        </p>
      )}
      {state.clientError ? (
        // The client is open but refuses: say what goes wrong, not "waiting for the client".
        <p class="connection-guide slow-note" role="status" title={state.clientError.text}>
          {explainError(state.clientError).lead}
        </p>
      ) : state.gameWaiting ? (
        <p class="connection-guide" role="status">
          {GAME_WAITING_TEXT}
        </p>
      ) : state.slowError ? (
        // In place of the guide, so that the page does not move while the client is slow.
        <p class="connection-guide slow-note" role="status" title={state.slowError.text}>
          客户端响应较慢，正在重试…
        </p>
      ) : (
        <p class="connection-guide">
          {state.gamePhase === 'WaitingForStats'
            ? '正在等待客户端生成结算数据…'
            : '对局结束自动结算，可以关闭窗口收进托盘。'}
        </p>
      )}
      <Dots />
      <div class="row row-after-dots-20">
        <button
          type="button"
          class="btn-s"
          data-focus="last-game"
          aria-disabled={state.loading}
          onClick={() => void controller.viewLastGame()}
        >
          {state.loading ? '加载中' : '上一局'}
        </button>
        <button type="button" class="btn-s" data-focus="history" onClick={() => void controller.loadHistory()}>
          历史对局
        </button>
        <button type="button" class="btn-s" data-focus="ledger" onClick={onLedger}>
          账本
        </button>
        <button type="button" class="btn-s" data-focus="settings" onClick={() => controller.openSettings()}>
          设置
        </button>
      </div>
      {state.unreadableGame && (
        <div class="err unreadable-game" role="alert">
          <p class="err-lead">
            <Sentence text={GAME_UNREADABLE_TEXT} />
          </p>
          {state.unreadableGame.failure.text !== '' && <TechnicalDetails text={state.unreadableGame.failure.text} />}
          <button
            type="button"
            class="btn-s"
            data-focus="retry-game"
            onClick={() => void controller.retryUnreadable()}
          >
            重试
          </button>
        </div>
      )}
      {state.actionError && (
        <div class="err" role="alert">
          <ErrorText view={explainActionError(state.actionError)} />
        </div>
      )}
    </div>
  );
}

/** The sentence, then the text as the core gave it (discovery's lines kept as lines). */
function ConnectionError({ failure }: { failure: Failure }) {
  return (
    <>
      <p class="err-lead">
        <Sentence text={explainError(failure).lead} />
      </p>
      <TechnicalText text={failure.text} />
    </>
  );
}
