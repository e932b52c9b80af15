import type { ComponentChildren, Ref } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { explainError, explainSaveFailure, isPlainSaveReason } from '../errors';
import { failureFrom, type Failure } from '../failure';
import { formatDateTime, formatDuration, formatNumber, gameName, scoreText } from '../format';
import { formatYuan } from '../money';
import { useQueueNames } from './QueueNames';
import { loserGroup, loserName, rules, type FourPlayerMode, type ScoreGroup } from '../rules';
import {
  knownRule,
  MODE_LABELS,
  modeMatters,
  payersText,
  settlementLabel,
  verdictLabel,
  verdictOf,
  type Choice,
  type ShownVerdict,
} from '../settle';
import { SAVE_LABEL, shareLabel, type ShareState } from '../models/share';
import { SITE_ADDRESS, type GameResult, type PlayerData, type Settlement } from '../types';
import { ErrorText } from './ErrorText';
import { Nav } from './Nav';

interface Props {
  result: GameResult;
  /** The stored verdict, or the current choice's while the game is unsettled. */
  verdict: ShownVerdict;
  /** The choice in force now: what "按当前规则重新结算" and later games use. */
  choice: Choice;
  share: ShareState;
  shareAreaRef: Ref<HTMLDivElement>;
  settle: SettleState;
  onBack: () => void;
  onMode: (mode: FourPlayerMode) => void;
  onShare: () => void;
  onSave: () => void;
  /** Settles an unsettled game under the current choice. */
  onSettle: () => void;
  /** Opens or closes the side-by-side of the stored and the current verdict. */
  onCompare: (open: boolean) => void;
  /** Stores the current choice's verdict in place of the stored one. */
  onResettle: () => void;
  /** A damaged history's notice, when one stands. */
  notice?: ComponentChildren;
}

/** The settling actions of the game on show. */
export interface SettleState {
  comparing: boolean;
  busy: boolean;
  error: Failure | null;
}

export function ResultPage(p: Props) {
  const { result, verdict } = p;
  const outcome = verdict.outcome;
  const notice = failureFrom(result.historyError, result.historyErrorKind);
  const queues = useQueueNames();
  return (
    <div class="page scrollable result-page">
      <Nav title={verdict.ruleName} onBack={p.onBack}>
        <span class="nav-meta">
          {gameName(result, queues)} {formatDuration(result.gameDuration)}
        </span>
      </Nav>
      {/* Outside the share area: the picture is about the game, not about this machine. */}
      {p.notice}
      {notice && (
        <div class="history-notice" role="status">
          <ErrorText view={explainSaveFailure(notice)} />
        </div>
      )}
      {outcome.isRedPacketGame ? (
        <>
          {modeMatters(verdict.ruleId, outcome.friendCount) && <ModeToggle mode={verdict.mode} onMode={p.onMode} />}
          <ShareArea {...p} />
          {/* aria-disabled, not disabled: a disabled button drops the keyboard's
              focus, and Enter would leave the user nowhere. A press while
              capturing is ignored by the share model. */}
          <div class="share-actions">
            <button type="button" class="btn-share" aria-disabled={p.share.capturing} onClick={p.onShare}>
              {shareLabel(p.share)}
            </button>
            <button type="button" class="btn-save" aria-disabled={p.share.capturing} onClick={p.onSave}>
              {SAVE_LABEL}
            </button>
          </div>
          {/* The announcement lives beside the button, not in it: a button's content
              is its name and nothing more to assistive technology, so a status region
              inside it is never exposed (and empties the button's name). It stays in
              the page while empty so that a new text is announced as a change. */}
          <span class="visually-hidden" role="status">
            {p.share.shareStatus}
          </span>
        </>
      ) : (
        <>
          <GameWhen result={result} />
          <p class="page-note">本局好友不足 2 人，不算红包局</p>
          {result.players.length > 0 && (
            <div class="team team-plain">
              <PlayerRows players={result.players} />
            </div>
          )}
        </>
      )}
      {(outcome.isRedPacketGame || outcome.friendCount >= 2) && <SettleBlock {...p} />}
    </div>
  );
}

/**
 * A settled game says under which rule it was settled and offers to settle
 * it again under the current choice; an unsettled one offers to settle it.
 */
function SettleBlock(p: Props) {
  const { verdict, settle } = p;
  const s = verdict.settlement;
  if (!s) {
    return (
      <div class="settle-block unsettled">
        <p class="settle-line">本局未结算，以上按当前规则计算，不计入账本。</p>
        <button type="button" class="btn-s settle-btn" disabled={settle.busy} onClick={p.onSettle}>
          {settle.busy ? '结算中...' : '按当前规则结算'}
        </button>
        <SettleError failure={settle.error} />
      </div>
    );
  }
  return (
    <div class="settle-block">
      <p class="settle-line">
        本局按「{settlementLabel(s, p.result)}」结算
      </p>
      {!settle.comparing ? (
        <button type="button" class="btn-s settle-btn" onClick={() => p.onCompare(true)}>
          按当前规则重新结算
        </button>
      ) : (
        <Compare {...p} settlement={s} />
      )}
    </div>
  );
}

function Compare(p: Props & { settlement: Settlement }) {
  const { result, choice, settle } = p;
  const rule = knownRule(choice.ruleId) ?? rules[0]!;
  const next = verdictOf(result, rule, choice.fourPlayerMode);
  const friends = result.players.filter((x) => x.isFriend).length;
  // The amount is part of the verdict: a resettle stores the one in force now.
  const money = p.settlement.stake > 0 || choice.stake > 0;
  const side = (title: string, label: string, payers: readonly string[], stake: number, cls: string) => (
    <div class={`compare-side ${cls}`}>
      <div class="compare-title">{title}</div>
      <div class="compare-rule">{label}</div>
      <div class={payers.length > 0 ? 'compare-payers' : 'compare-payers none'}>{payersText(payers)}</div>
      {money && <div class="compare-stake">{stake > 0 ? `每人 ${formatYuan(stake)}` : '不记金额'}</div>}
    </div>
  );
  return (
    <div class="compare" role="group" aria-label="重新结算">
      {modeMatters(rule.id, friends) && <ModeToggle mode={choice.fourPlayerMode} onMode={p.onMode} />}
      <div class="compare-sides">
        {side('原结果', settlementLabel(p.settlement, result), p.settlement.payers, p.settlement.stake, 'old')}
        {side('新结果', verdictLabel(rule.id, choice.fourPlayerMode, friends), next.payers, choice.stake, 'new')}
      </div>
      <p class="compare-ask">用新结果替换本局的原结果？账本随之改变。</p>
      <div class="row compare-actions">
        <button type="button" class="btn-s compare-save" disabled={settle.busy} onClick={p.onResettle}>
          {settle.busy ? '保存中...' : '保存新结果'}
        </button>
        <button type="button" class="btn-s compare-cancel" disabled={settle.busy} onClick={() => p.onCompare(false)}>
          取消
        </button>
      </div>
      <SettleError failure={settle.error} />
    </div>
  );
}

/** Why the verdict was not stored: the plain sentence, the core's text behind "详细信息". */
function SettleError({ failure }: { failure: Failure | null }) {
  const box = useRef<HTMLDivElement>(null);
  // Where the window is already as tall as it gets, the reason is brought
  // into view instead.
  useEffect(() => box.current?.scrollIntoView?.({ block: 'nearest' }), [failure]);
  if (!failure) return null;
  const view = isPlainSaveReason(failure) ? { lead: failure.text, detail: '' } : explainError(failure);
  return (
    <div class="err settle-err" role="alert" ref={box}>
      <ErrorText view={{ lead: `结算未能保存：${view.lead}`, detail: view.detail }} />
    </div>
  );
}

export const modeLabel = (m: FourPlayerMode): string => MODE_LABELS[m];

function ModeToggle({ mode, onMode }: { mode: FourPlayerMode; onMode: (m: FourPlayerMode) => void }) {
  const choice = (m: FourPlayerMode, label: string) => (
    <button
      type="button"
      class={mode === m ? 'mode-btn active' : 'mode-btn'}
      aria-pressed={mode === m}
      onClick={() => onMode(m)}
    >
      {label}
    </button>
  );
  return (
    <div class="mode-toggle" role="group">
      {choice('team', modeLabel('team'))}
      {choice('solo', modeLabel('solo'))}
    </div>
  );
}

function ShareArea({ result, verdict, shareAreaRef }: Props) {
  const outcome = verdict.outcome;
  const loser = loserGroup(outcome);
  // The switch itself stays outside the picture; what it chose goes in.
  const mode = modeMatters(verdict.ruleId, outcome.friendCount) ? modeLabel(verdict.mode) : null;
  return (
    // lang travels with the captured copy: the picture is drawn outside this
    // document, and without it the generic font falls back to other (wider) glyphs.
    <div class="share-area" lang="zh-CN" ref={shareAreaRef}>
      <GameWhen result={result} />
      {outcome.needsFloors && !result.hasAccurateFloors && (
        <div class="approx-tip">未记录选英雄楼层，当前分队为推测结果。</div>
      )}
      {verdict.payers.length > 0 && (
        <div class="loser-box">
          <div class="loser-name">{loser ? loserName(loser) : verdict.payers.join('、')}</div>
          <div class="loser-slogan">就是你了，发红包吧！</div>
        </div>
      )}
      {outcome.teams.map((team, i) => (
        <TeamCard key={i} team={team} ruleId={verdict.ruleId} scoreLabel={outcome.scoreLabel} />
      ))}
      <p class="score-note">{verdict.note}</p>
      <div class="share-watermark">
        <span>{verdict.ruleName}</span>
        <span class="sep">·</span>
        {mode && (
          <>
            <span class="share-mode">{mode}</span>
            <span class="sep">·</span>
          </>
        )}
        <span>{SITE_ADDRESS}</span>
      </div>
    </div>
  );
}

/** When the game was played, as a date: the picture is read on later days too. */
function GameWhen({ result }: { result: GameResult }) {
  const queues = useQueueNames();
  return (
    <div class="game-when">
      <span class="game-date">{formatDateTime(result.timestamp)}</span>
      <span class="sep">·</span>
      <span>{gameName(result, queues)}</span>
      <span>{formatDuration(result.gameDuration)}</span>
    </div>
  );
}

function TeamCard({ team, ruleId, scoreLabel }: { team: ScoreGroup; ruleId: string; scoreLabel: string }) {
  return (
    <div class={team.isLoser ? 'team lose' : 'team'}>
      <div class="team-top">
        <span class="team-name" title={team.name}>
          {team.name}
        </span>
        <span class="team-pts">
          {scoreText(team.score, ruleId)} {scoreLabel}
        </span>
      </div>
      <PlayerRows players={team.players} />
    </div>
  );
}

function PlayerRows({ players }: { players: PlayerData[] }) {
  return (
    <>
      <div class="p-row p-head">
        <span class="p-who">玩家</span>
        <span class="p-dmg">伤害</span>
        <span class="p-tkn">承伤</span>
        <span class="p-kda">K / D / A</span>
      </div>
      {players.map((pl, i) => (
        <div class="p-row" key={i}>
          <span class="p-who">
            <span class="p-name" title={pl.summonerName}>
              {pl.summonerName}
            </span>
            {pl.isMe && <span class="me-tag">我</span>}
          </span>
          <span class="p-dmg">{formatNumber(pl.damage)}</span>
          <span class="p-tkn">{formatNumber(pl.damageTaken)}</span>
          <span class="p-kda">
            {pl.kills}/{pl.deaths}/{pl.assists}
          </span>
        </div>
      ))}
    </>
  );
}
