import type { ComponentChildren, Ref } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { PageState } from '../models/controller';
import { ledgerCsv } from '../csv';
import { actionErrorLine } from '../errors';
import { formatDateTime, gameModeName } from '../format';
import {
  countGames,
  gamesWith,
  paid,
  periodDates,
  periodLabel,
  periods,
  rulesLabel,
  tally,
  verdictRuleLabel,
  type LedgerGame,
  type LedgerRow,
  type Verdict,
} from '../ledger';
import type { LedgerModel, LedgerState } from '../models/ledger';
import type { FourPlayerMode, ScoringRule } from '../rules';
import { verdictLabel, type CallCommand } from '../settle';
import { SAVE_LABEL, SHARE_BUSY_LABEL, type ShareState } from '../models/share';
import { SITE_ADDRESS } from '../types';
import { Nav } from './Nav';

interface Props {
  page: PageState;
  ledger: LedgerState;
  model: LedgerModel;
  rule: ScoringRule;
  fourPlayerMode: FourPlayerMode;
  share: ShareState;
  shareAreaRef: Ref<HTMLDivElement>;
  onBack: () => void;
  onOpenGame: (gameId: number) => void;
  onShare: () => void;
  onSave: () => void;
  callCommand: CallCommand;
  now?: () => number;
  /** A damaged history's notice, when one stands. */
  notice?: ComponentChildren;
}

export const LEDGER_SHARE_LABEL = '复制图片';

export function LedgerPage(p: Props) {
  const { ledger, rule, fourPlayerMode, model } = p;
  // Back from a game whose verdict changed, or a game stored while the page
  // is on screen: the games are read again.
  useEffect(() => model.attach(), [model]);
  const counted = useMemo(
    () => countGames(ledger.games, { ruleId: rule.id, fourPlayerMode }, rule),
    [ledger.games, rule, fourPlayerMode],
  );
  const verdicts = counted.verdicts;
  const rows = useMemo(() => tally(verdicts), [verdicts]);
  const label = useMemo(() => rulesLabel(verdicts), [verdicts]);
  const view = ledger.loading
    ? 'loading'
    : ledger.error
      ? 'error'
      : rows.length === 0
        ? 'empty'
        : 'ready';
  const friend = view === 'ready' ? ledger.friend : null;
  return (
    <div class="page scrollable ledger-page" data-state={view}>
      <Nav title={friend === null ? '账本' : `账本 · ${friend}`} onBack={p.onBack}>
        {label !== '' && <span class="nav-meta">{label}</span>}
      </Nav>
      {p.notice}
      <div class="mode-toggle ledger-periods" role="group" aria-label="时间段">
        {periods.map((x) => (
          <button
            type="button"
            key={x.id}
            class={ledger.period === x.id ? 'mode-btn active' : 'mode-btn'}
            aria-pressed={ledger.period === x.id}
            onClick={() => void p.model.setPeriod(x.id)}
          >
            {x.label}
          </button>
        ))}
      </div>
      {view === 'loading' && <p class="page-note page-note-all">加载中...</p>}
      {view === 'error' && (
        <div class="empty-state" role="alert">
          <div>{ledger.error}</div>
          <button type="button" class="btn-s" onClick={() => void p.model.setPeriod(ledger.period)}>
            重新加载
          </button>
        </div>
      )}
      {view === 'empty' && counted.unsettled.length === 0 && <EmptyLedger ledger={ledger} />}
      {view === 'ready' && friend === null && <Table {...p} verdicts={verdicts} rows={rows} label={label} />}
      {view === 'ready' && friend !== null && <FriendGames {...p} name={friend} verdicts={verdicts} />}
      {(view === 'ready' || view === 'empty') && friend === null && (
        <Unsettled {...p} games={counted.unsettled} />
      )}
    </div>
  );
}

/**
 * Games stored without a verdict (an older history file, a game recorded
 * while no window was open) are not counted: one action settles them all
 * under the current choice.
 */
function Unsettled(p: Props & { games: LedgerGame[] }) {
  const { ledger, games } = p;
  if (games.length === 0 && !ledger.settling && ledger.settleError === '') return null;
  const choice = { ruleId: p.rule.id, fourPlayerMode: p.fourPlayerMode };
  const under = verdictLabel(p.rule.id, p.fourPlayerMode, 4);
  return (
    <div class="unsettled-box" role="group" aria-label="未结算">
      {games.length > 0 && (
        <p class="unsettled-line">
          <span class="unsettled-count">未结算 {games.length} 局</span>
          <span class="muted">：保存时没有结算结果，未计入{p.ledger.friend === null ? '上表' : ''}。</span>
        </p>
      )}
      {ledger.settling ? (
        <p class="unsettled-progress" role="status">
          正在结算 {ledger.settling.done} / {ledger.settling.total} 局…
        </p>
      ) : (
        games.length > 0 && (
          <button type="button" class="btn-s settle-all" onClick={() => void p.model.settleAll(games, choice)}>
            按当前规则结算（{under}）
          </button>
        )
      )}
      {ledger.settleError !== '' && (
        <p class="err" role="alert">
          {ledger.settleError}
        </p>
      )}
    </div>
  );
}

function EmptyLedger({ ledger }: { ledger: LedgerState }) {
  return ledger.stored === 0 ? (
    <div class="empty-state">
      <div>还没有保存的对局</div>
      <div class="muted">对局结束自动结算后，谁发了红包会记在这里。</div>
    </div>
  ) : (
    <div class="empty-state">
      <div>{periodLabel(ledger.period)}没有和好友一起的对局</div>
      <div class="muted">换个时间段看看。</div>
    </div>
  );
}

function Table(p: Props & { verdicts: Verdict[]; rows: LedgerRow[]; label: string }) {
  const { ledger, share } = p;
  const shareLabel = share.shareStatus || (share.capturing ? SHARE_BUSY_LABEL : LEDGER_SHARE_LABEL);
  const dates = periodDates(ledger.period, (p.now ?? Date.now)(), p.verdicts);
  return (
    <>
      <div class="share-area ledger-share" lang="zh-CN" ref={p.shareAreaRef}>
        <div class="ledger-title">
          <span class="ledger-title-main">红包账本 · {periodLabel(ledger.period)}</span>
          {dates && (
            <span class="ledger-dates">
              {dates.from} 至 {dates.to}
            </span>
          )}
        </div>
        <div class="l-row l-head">
          <span class="l-name">好友</span>
          <span class="l-num">同局</span>
          <span class="l-num">发红包</span>
          <span class="l-last">最近</span>
        </div>
        {p.rows.map((r) => (
          <button type="button" class="l-row l-item" key={r.name} onClick={() => p.model.selectFriend(r.name)}>
            <span class="l-name">
              <span class="p-name" title={r.name}>
                {r.name}
              </span>
              {r.isMe && <span class="me-tag">我</span>}
            </span>
            <span class="l-num">{r.games}</span>
            <span class={r.paid > 0 ? 'l-num l-paid' : 'l-num'}>{r.paid}</span>
            <span class="l-last">{formatDateTime(r.last)}</span>
          </button>
        ))}
        <div class="share-watermark">
          <span>{p.verdicts.length} 局</span>
          <span class="sep">·</span>
          <span class="ledger-rules">{p.label}</span>
          <span class="sep">·</span>
          <span>{SITE_ADDRESS}</span>
        </div>
      </div>
      <div class="row ledger-actions">
        <button type="button" class="btn-s" onClick={() => p.model.exportTable(ledgerCsv(p.verdicts, p.rows), dates)}>
          导出表格
        </button>
        <button type="button" class="btn-s ledger-share-btn" disabled={share.capturing} onClick={p.onShare}>
          {shareLabel}
        </button>
        <button type="button" class="btn-s ledger-save-btn" disabled={share.capturing} onClick={p.onSave}>
          {SAVE_LABEL}
        </button>
      </div>
      <p class="list-note ledger-status" role="status">
        {ledger.exportStatus || share.shareStatus}
      </p>
    </>
  );
}

const pad2 = (n: number) => String(n).padStart(2, '0');
const gameDate = (ms: number) => {
  const d = new Date(ms);
  return `${d.getMonth() + 1}/${d.getDate()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
};

/** Years of games are thousands of rows: the list grows on demand. */
export const GAMES_PAGE = 100;

function FriendGames(p: Props & { name: string; verdicts: Verdict[] }) {
  const games = useMemo(() => gamesWith(p.verdicts, p.name), [p.verdicts, p.name]);
  const [shown, setShown] = useState(GAMES_PAGE);
  return (
    <div class="h-list ledger-games" aria-busy={p.page.loading}>
      <p class="list-note" role="status">
        {p.page.loading ? '正在读取对局详情…' : `${periodLabel(p.ledger.period)} ${games.length} 局 · 点击查看结算`}
      </p>
      {p.page.actionError && <p class="err">{actionErrorLine(p.page.actionError)}</p>}
      {games.slice(0, shown).map((v) => {
        const paidThis = paid(v, p.name);
        return (
          <button
            type="button"
            class="h-item"
            key={v.game.gameId}
            data-game-id={v.game.gameId}
            disabled={p.page.loading}
            onClick={() => p.onOpenGame(v.game.gameId)}
          >
            <span class="h-time l-date">{gameDate(v.game.timestamp)}</span>
            <span class="h-mode">{gameModeName(v.game.gameMode)}</span>
            <span class="l-rule">{verdictRuleLabel(v)}</span>
            <span class={paidThis ? 'l-verdict l-paid' : 'l-verdict'}>{paidThis ? '发红包' : '没发'}</span>
            <span class="h-arrow" aria-hidden="true">
              ›
            </span>
          </button>
        );
      })}
      {games.length > shown && (
        <button type="button" class="btn-s ledger-more" onClick={() => setShown(shown + GAMES_PAGE)}>
          再显示 {Math.min(GAMES_PAGE, games.length - shown)} 局（还有 {games.length - shown} 局）
        </button>
      )}
    </div>
  );
}
