import type { ComponentChildren, Ref } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { PageState } from '../models/controller';
import { ledgerCsv } from '../csv';
import { actionErrorLine } from '../errors';
import { formatDateTime, gameName } from '../format';
import { formatNet, formatYuan } from '../money';
import { useQueueNames } from './QueueNames';
import {
  anyStake,
  countGames,
  netTally,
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
  type NetRow,
  type Period,
  type Verdict,
} from '../ledger';
import type { LedgerModel, LedgerState } from '../models/ledger';
import type { GroupLedgerModel, GroupState } from '../models/group-ledger';
import { ownName, type GroupConflict, type GroupLedger } from '../group';
import { knownRule, MODE_LABELS, payersText } from '../settle';
import type { FourPlayerMode, ScoringRule } from '../rules';
import { verdictLabel, type CallCommand } from '../settle';
import { SAVE_LABEL, SHARE_BUSY_LABEL, type ShareState } from '../models/share';
import { SITE_ADDRESS } from '../types';
import { Nav } from './Nav';

interface Props {
  page: PageState;
  ledger: LedgerState;
  model: LedgerModel;
  group: GroupState;
  groupModel: GroupLedgerModel;
  rule: ScoringRule;
  fourPlayerMode: FourPlayerMode;
  /** Fen per payer for the games settled from here. */
  stake: number;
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

/** Said under the 净额 table: how the money is reckoned, and that it is only a way of reckoning. */
export const NET_CONVENTION =
  '净额 = 收到 − 发出。按约定：每位发红包者的金额由同局其他好友平分，分不尽的零头按对局轮流多分 1 分。这只是一种算法，发红包的次数才是记录。';

type Figures = 'paid' | 'net';

export function LedgerPage(p: Props) {
  const { ledger, model } = p;
  // Back from a game whose verdict changed, or a game stored while the page
  // is on screen: the games are read again.
  useEffect(() => model.attach(), [model]);
  // The 全组 view follows the friends' files while the page is on screen.
  useEffect(() => p.groupModel.watch(() => model.state.period), [p.groupModel, model]);
  const scope = p.group.scope;
  const setPeriod = (period: Period) => {
    void model.setPeriod(period);
    p.groupModel.periodChanged(period);
  };
  return scope === 'group' ? (
    <GroupLedgerView {...p} setPeriod={setPeriod} />
  ) : (
    <MyLedger {...p} setPeriod={setPeriod} />
  );
}

type PageProps = Props & { setPeriod: (period: Period) => void };

function Controls(p: PageProps) {
  const { ledger } = p;
  return (
    <>
      <div class="mode-toggle ledger-scope" role="group" aria-label="账本范围">
        {(['mine', 'group'] as const).map((s) => (
          <button
            type="button"
            key={s}
            class={p.group.scope === s ? 'mode-btn active' : 'mode-btn'}
            aria-pressed={p.group.scope === s}
            onClick={() => p.groupModel.setScope(s, ledger.period)}
          >
            {s === 'mine' ? '我的' : '全组'}
          </button>
        ))}
      </div>
      <div class="mode-toggle ledger-periods" role="group" aria-label="时间段">
        {periods.map((x) => (
          <button
            type="button"
            key={x.id}
            class={ledger.period === x.id ? 'mode-btn active' : 'mode-btn'}
            aria-pressed={ledger.period === x.id}
            onClick={() => p.setPeriod(x.id)}
          >
            {x.label}
          </button>
        ))}
      </div>
    </>
  );
}

function MyLedger(p: PageProps) {
  const { ledger, rule, fourPlayerMode } = p;
  const counted = useMemo(
    () => countGames(ledger.games, { ruleId: rule.id, fourPlayerMode, stake: p.stake }, rule),
    [ledger.games, rule, fourPlayerMode, p.stake],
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
    <div class="page scrollable ledger-page" data-state={view} data-scope="mine">
      <Nav title={friend === null ? '账本' : `账本 · ${friend}`} onBack={p.onBack}>
        {label !== '' && <span class="nav-meta">{label}</span>}
      </Nav>
      {p.notice}
      <Controls {...p} />
      {view === 'loading' && <p class="page-note page-note-all">加载中...</p>}
      {view === 'error' && (
        <div class="empty-state" role="alert">
          <div>{ledger.error}</div>
          <button type="button" class="btn-s" onClick={() => p.setPeriod(ledger.period)}>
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
  const choice = { ruleId: p.rule.id, fourPlayerMode: p.fourPlayerMode, stake: p.stake };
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

function Table(p: Props & { verdicts: Verdict[]; rows: LedgerRow[]; label: string; title?: string; me?: string }) {
  const { ledger, share } = p;
  const shareLabel = share.shareStatus || (share.capturing ? SHARE_BUSY_LABEL : LEDGER_SHARE_LABEL);
  const dates = periodDates(ledger.period, (p.now ?? Date.now)(), p.verdicts);
  const queues = useQueueNames();
  // Amounts only where money was at stake: a count-only ledger looks as it always did.
  const money = useMemo(() => anyStake(p.verdicts), [p.verdicts]);
  const [asked, setFigures] = useState<Figures>('paid');
  const figures: Figures = money ? asked : 'paid';
  const net = useMemo(() => (figures === 'net' ? netTally(p.verdicts) : []), [figures, p.verdicts]);
  const total = useMemo(() => p.rows.reduce((a, r) => a + r.amount, 0), [p.rows]);
  return (
    <>
      {money && (
        <div class="mode-toggle ledger-figures" role="group" aria-label="显示">
          {(['paid', 'net'] as const).map((f) => (
            <button
              type="button"
              key={f}
              class={figures === f ? 'mode-btn active' : 'mode-btn'}
              aria-pressed={figures === f}
              onClick={() => setFigures(f)}
            >
              {f === 'paid' ? '发红包' : '净额'}
            </button>
          ))}
        </div>
      )}
      <div
        class="share-area ledger-share"
        lang="zh-CN"
        ref={p.shareAreaRef}
        data-figures={figures}
        data-money={money ? '' : undefined}
      >
        <div class="ledger-title">
          <span class="ledger-title-main">
            {p.title ?? '红包账本'} · {periodLabel(ledger.period)}
            {figures === 'net' ? ' · 净额' : ''}
          </span>
          {dates && (
            <span class="ledger-dates">
              {dates.from} 至 {dates.to}
            </span>
          )}
        </div>
        {figures === 'paid' ? <PaidRows {...p} money={money} /> : <NetRows rows={net} model={p.model} me={p.me ?? ''} />}
        {figures === 'paid' && money && <p class="ledger-total">红包合计 {formatYuan(total)}</p>}
        {figures === 'net' && <p class="ledger-convention">{NET_CONVENTION}</p>}
        <div class="share-watermark">
          <span>{p.verdicts.length} 局</span>
          <span class="sep">·</span>
          <span class="ledger-rules">{p.label}</span>
          <span class="sep">·</span>
          <span>{SITE_ADDRESS}</span>
        </div>
      </div>
      <div class="row ledger-actions">
        <button type="button" class="btn-s" onClick={() => p.model.exportTable(ledgerCsv(p.verdicts, p.rows, queues), dates)}>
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

function PaidRows(p: Props & { rows: LedgerRow[]; money: boolean }) {
  return (
    <>
      <div class="l-row l-head">
        <span class="l-name">好友</span>
        <span class="l-num">同局</span>
        <span class="l-num">发红包</span>
        {p.money && <span class="l-money">金额</span>}
        <span class="l-last">最近</span>
      </div>
      {p.rows.map((r) => (
        <button type="button" class="l-row l-item" key={r.name} onClick={() => p.model.selectFriend(r.name)}>
          <FriendName name={r.name} isMe={r.isMe} />
          <span class="l-num">{r.games}</span>
          <span class={r.paid > 0 ? 'l-num l-paid' : 'l-num'}>{r.paid}</span>
          {p.money && <span class={r.amount > 0 ? 'l-money l-paid' : 'l-money'}>{formatYuan(r.amount)}</span>}
          {/* The amount takes the year's room: the title says the years. */}
          <span class="l-last">{p.money ? formatDateTime(r.last).slice(5) : formatDateTime(r.last)}</span>
        </button>
      ))}
    </>
  );
}

function NetRows({ rows, model, me }: { rows: NetRow[]; model: LedgerModel; me: string }) {
  return (
    <>
      <div class="l-row l-head">
        <span class="l-name">好友</span>
        <span class="l-money">收到</span>
        <span class="l-money">发出</span>
        <span class="l-money l-net">净额</span>
      </div>
      {rows.map((r) => (
        <button type="button" class="l-row l-item" key={r.name} onClick={() => model.selectFriend(r.name)}>
          <FriendName name={r.name} isMe={r.isMe || r.name === me} />
          <span class="l-money">{formatYuan(r.received)}</span>
          <span class="l-money">{formatYuan(r.paid)}</span>
          <span class={r.net < 0 ? 'l-money l-net l-paid' : r.net > 0 ? 'l-money l-net l-up' : 'l-money l-net'}>
            {formatNet(r.net)}
          </span>
        </button>
      ))}
    </>
  );
}

function FriendName({ name, isMe }: { name: string; isMe: boolean }) {
  return (
    <span class="l-name">
      <span class="p-name" title={name}>
        {name}
      </span>
      {isMe && <span class="me-tag">我</span>}
    </span>
  );
}

const pad2 = (n: number) => String(n).padStart(2, '0');
const gameDate = (ms: number) => {
  const d = new Date(ms);
  return `${d.getMonth() + 1}/${d.getDate()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
};

/** Years of games are thousands of rows: the list grows on demand. */
export const GAMES_PAGE = 100;

function FriendGames(p: Props & { name: string; verdicts: Verdict[]; listOnly?: boolean }) {
  const games = useMemo(() => gamesWith(p.verdicts, p.name), [p.verdicts, p.name]);
  const [shown, setShown] = useState(GAMES_PAGE);
  const queues = useQueueNames();
  return (
    <div class="h-list ledger-games" aria-busy={p.page.loading}>
      <p class="list-note" role="status">
        {p.page.loading
          ? '正在读取对局详情…'
          : `${periodLabel(p.ledger.period)} ${games.length} 局${p.listOnly ? '' : ' · 点击查看结算'}`}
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
            // The group's games may not be in this machine's history: listed, not opened.
            disabled={p.page.loading || p.listOnly}
            onClick={() => p.onOpenGame(v.game.gameId)}
          >
            <span class="h-time l-date">{gameDate(v.game.timestamp)}</span>
            <span class="h-mode">{gameName(v.game, queues)}</span>
            <span class="l-rule">{verdictRuleLabel(v)}</span>
            <span class={paidThis ? 'l-verdict l-paid' : 'l-verdict'}>
              {paidThis ? (v.settlement.stake > 0 ? `发红包 ${formatYuan(v.settlement.stake)}` : '发红包') : '没发'}
            </span>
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

/**
 * The group's ledger: every game of the group's devices where two members or
 * more played, counted when the devices that settled it agree, listed apart
 * when they do not.
 */
function GroupLedgerView(p: PageProps) {
  const { ledger, group: gs, rule, fourPlayerMode } = p;
  const group = gs.period === ledger.period ? gs.group : null;
  const me = ownName(group?.members ?? [], gs.folder?.deviceId ?? '');
  const verdicts = useMemo(
    () => (group ? countGames(group.games, { ruleId: rule.id, fourPlayerMode, stake: p.stake }, rule).verdicts : []),
    [group, rule, fourPlayerMode, p.stake],
  );
  const rows = useMemo(() => tally(verdicts).map((r) => ({ ...r, isMe: r.name === me })), [verdicts, me]);
  const label = useMemo(() => rulesLabel(verdicts), [verdicts]);
  const view = !group ? (gs.error ? 'error' : 'loading') : rows.length === 0 ? 'empty' : 'ready';
  const friend = view === 'ready' ? ledger.friend : null;
  return (
    <div class="page scrollable ledger-page" data-state={view} data-scope="group">
      <Nav title={friend === null ? '全组账本' : `全组账本 · ${friend}`} onBack={p.onBack}>
        {label !== '' && <span class="nav-meta">{label}</span>}
      </Nav>
      <Controls {...p} />
      {group && <GroupNotices group={group} />}
      {gs.error !== '' && (
        <div class={group ? 'group-error' : 'empty-state'} role="alert">
          <div>{gs.error}</div>
          {!group && (
            <button type="button" class="btn-s" onClick={() => void p.groupModel.load(ledger.period)}>
              重新加载
            </button>
          )}
        </div>
      )}
      {view === 'loading' && <p class="page-note page-note-all">加载中...</p>}
      {view === 'empty' && group && (
        <div class="empty-state">
          <div>{periodLabel(ledger.period)}没有全组一起的对局</div>
          <div class="muted">
            {group.members.length < 2
              ? '在设置中选择共享账本文件夹，或导入好友的账本文件。'
              : '至少两位成员一起玩的对局才会记在这里。'}
          </div>
        </div>
      )}
      {view === 'ready' && friend === null && (
        <Table {...p} verdicts={verdicts} rows={rows} label={label} title="全组红包账本" me={me} />
      )}
      {view === 'ready' && friend !== null && <FriendGames {...p} name={friend} verdicts={verdicts} listOnly />}
      {group && friend === null && <Conflicts conflicts={group.conflicts} />}
      {group && friend === null && group.unsettled > 0 && (
        <p class="list-note group-unsettled">另有 {group.unsettled} 局还没有人结算，未计入。</p>
      )}
      {friend === null && <LedgerFiles {...p} />}
    </div>
  );
}

function GroupNotices({ group }: { group: GroupLedger }) {
  const { sharing, notices } = group;
  if (sharing.state !== 'unreachable' && notices.length === 0) return null;
  return (
    <div class="group-notices" role="status">
      {sharing.state === 'unreachable' && (
        <p class="group-notice">
          共享账本文件夹现在无法访问，以下是
          {sharing.lastReadAt !== null ? ` ${formatDateTime(sharing.lastReadAt)} ` : '上次'}
          读到的内容。
        </p>
      )}
      {notices.map((n) => (
        <p class="group-notice" key={`${n.file}\n${n.text}`}>
          {n.text}
        </p>
      ))}
    </div>
  );
}

/** A device's verdict: the rule, and the four-friend mode where the rule has one. */
const conflictRule = (rule: string, mode: 'team' | 'solo'): string => {
  const known = knownRule(rule);
  const name = known?.name ?? rule;
  return known?.usesFourPlayerMode ? `${name} · ${MODE_LABELS[mode]}` : name;
};

/** The games the devices settled differently: each one's verdict side by side, counted nowhere. */
function Conflicts({ conflicts }: { conflicts: GroupConflict[] }) {
  if (conflicts.length === 0) return null;
  return (
    <div class="conflict-box" role="group" aria-label="结算不一致">
      <p class="conflict-head">
        <span class="conflict-count">结算不一致 {conflicts.length} 局</span>
        <span class="muted">：各方结果不同，未计入；有人按一致的结果重新结算后计入。</span>
      </p>
      {conflicts.map((c) => (
        <div class="conflict-game" key={c.gameId} data-game-id={c.gameId}>
          <div class="conflict-when">{formatDateTime(c.timestamp)}</div>
          <div class="compare-sides conflict-sides">
            {c.verdicts.map((v) => (
              <div class="compare-side conflict-side" key={v.deviceId}>
                <div class="compare-title">{v.owner !== '' ? v.owner : v.by}</div>
                <div class="compare-rule">{conflictRule(v.settlement.rule, v.settlement.mode)}</div>
                <div class={v.settlement.payers.length > 0 ? 'compare-payers' : 'compare-payers none'}>
                  {payersText(v.settlement.payers)}
                </div>
                <div class="compare-stake">
                  {v.settlement.stake > 0 ? `每人 ${formatYuan(v.settlement.stake)}` : '不记金额'}
                </div>
              </div>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}

/** This machine's ledger as one file to send, and a friend's file taken in. */
function LedgerFiles(p: PageProps) {
  const gs = p.group;
  return (
    <div class="ledger-files">
      <div class="row">
        <button type="button" class="btn-s ledger-export-file" disabled={gs.fileBusy} onClick={() => void p.groupModel.exportFile()}>
          导出账本文件
        </button>
        <button type="button" class="btn-s ledger-import-file" disabled={gs.fileBusy} onClick={() => void p.groupModel.importFile()}>
          导入账本文件
        </button>
      </div>
      <p class={gs.fileError ? 'err ledger-file-status' : 'list-note ledger-file-status'} role="status">
        {gs.fileStatus}
      </p>
    </div>
  );
}
