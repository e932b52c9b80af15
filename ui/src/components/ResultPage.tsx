import type { ComponentChildren, Ref } from 'preact';
import { explainSaveFailure } from '../errors';
import { formatDuration, formatNumber, gameModeName, scoreText } from '../format';
import { showsModeSwitch } from '../height';
import { loserGroup, loserName, type FourPlayerMode, type RuleOutcome, type ScoreGroup, type ScoringRule } from '../rules';
import { shareLabel, type ShareState } from '../share';
import { SITE_ADDRESS, type GameResult, type PlayerData } from '../types';
import { ErrorText } from './ErrorText';
import { Nav } from './Nav';

interface Props {
  result: GameResult;
  outcome: RuleOutcome;
  rule: ScoringRule;
  fourPlayerMode: FourPlayerMode;
  share: ShareState;
  shareAreaRef: Ref<HTMLDivElement>;
  onBack: () => void;
  onMode: (mode: FourPlayerMode) => void;
  onShare: () => void;
  /** A damaged history's notice, when one stands. */
  notice?: ComponentChildren;
}

export function ResultPage(p: Props) {
  const { result, outcome, rule } = p;
  const notice = typeof result.historyError === 'string' && result.historyError !== '' ? result.historyError : null;
  return (
    <div class="page scrollable result-page">
      <Nav title={rule.name} onBack={p.onBack}>
        <span class="nav-meta">
          {gameModeName(result.gameMode)} {formatDuration(result.gameDuration)}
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
          {showsModeSwitch(rule.id, outcome) && <ModeToggle mode={p.fourPlayerMode} onMode={p.onMode} />}
          <ShareArea {...p} />
          {/* aria-disabled, not disabled: a disabled button drops the keyboard's
              focus, and Enter would leave the user nowhere. A press while
              capturing is ignored by the share model. */}
          <button type="button" class="btn-share" aria-disabled={p.share.capturing} onClick={p.onShare}>
            {shareLabel(p.share)}
          </button>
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
          <p class="page-note">本局好友不足 2 人，不算红包局</p>
          {result.players.length > 0 && (
            <div class="team team-plain">
              <PlayerRows players={result.players} />
            </div>
          )}
        </>
      )}
    </div>
  );
}

export const modeLabel = (m: FourPlayerMode): string => (m === 'team' ? '组队 2v2' : '个人战');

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

function ShareArea({ result, outcome, rule, shareAreaRef, fourPlayerMode }: Props) {
  const loser = loserGroup(outcome);
  // The switch itself stays outside the picture; what it chose goes in.
  const mode = showsModeSwitch(rule.id, outcome) ? modeLabel(fourPlayerMode) : null;
  return (
    // lang travels with the captured copy: the picture is drawn outside this
    // document, and without it the generic font falls back to other (wider) glyphs.
    <div class="share-area" lang="zh-CN" ref={shareAreaRef}>
      {outcome.needsFloors && !result.hasAccurateFloors && (
        <div class="approx-tip">未记录选英雄楼层，当前分队为推测结果。</div>
      )}
      {loser && (
        <div class="loser-box">
          <div class="loser-name">{loserName(loser)}</div>
          <div class="loser-slogan">就是你了，发红包吧！</div>
        </div>
      )}
      {outcome.teams.map((team, i) => (
        <TeamCard key={i} team={team} scoreLabel={outcome.scoreLabel} />
      ))}
      <p class="score-note">{rule.id === 'classic' ? '综合分 = 伤害 + 承伤 ÷ 2；按分组汇总' : rule.description}</p>
      <div class="share-watermark">
        <span>{rule.name}</span>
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

function TeamCard({ team, scoreLabel }: { team: ScoreGroup; scoreLabel: string }) {
  return (
    <div class={team.isLoser ? 'team lose' : 'team'}>
      <div class="team-top">
        <span class="team-name" title={team.name}>
          {team.name}
        </span>
        <span class="team-pts">
          {scoreText(team.score, scoreLabel)} {scoreLabel}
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
