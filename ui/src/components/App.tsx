import { useCallback, useLayoutEffect, useMemo, useRef, useState, useEffect } from 'preact/hooks';
import type { PageController } from '../models/controller';
import { bannerExtra, measuredResultHeight, settleExtra, windowHeight } from '../height';
import { ruleById, type FourPlayerMode } from '../rules';
import { settleGame, shownVerdict, type CallCommand, type Choice } from '../settle';
import { failureOf, type Failure } from '../failure';
import type { GameResult } from '../types';
import type { SettingsModel } from '../models/settings';
import type { ShareModel } from '../models/share';
import type { UpdateModel } from '../models/update';
import type { LedgerModel } from '../models/ledger';
import type { GroupLedgerModel } from '../models/group-ledger';
import type { HistoryNoticesModel } from '../models/history-notices';
import { QueueNamesModel } from '../models/queues';
import { QueueNamesContext } from './QueueNames';
import { HistoryNotices } from './HistoryNotices';
import { HistoryPage } from './HistoryPage';
import { LedgerPage } from './LedgerPage';
import { ResultPage } from './ResultPage';
import { SettingsPage } from './SettingsPage';
import { StatusPage } from './StatusPage';
import { WaitingResultContext } from './Nav';
import { UpdateBanner } from './UpdateBanner';
import { useKeyboard } from './useKeyboard';

export interface AppServices {
  controller: PageController;
  update: UpdateModel;
  share: ShareModel;
  ledger: LedgerModel;
  /** The group's ledger: the shared folder, the 全组 view, the ledger file sent by hand. */
  groupLedger: GroupLedgerModel;
  /** The ledger's picture: its own status and file name. */
  ledgerShare: ShareModel;
  /** Notices of a damaged history file, shown on the pages of stored games. */
  historyNotices: HistoryNoticesModel;
  /** The rule and the four-friend mode: the controller settles new games under them too. */
  settings: SettingsModel;
  resizeWindow(height: number): void;
  appVersion: Promise<string>;
  /** The core's commands: settling a game, and who paid in the history list's games. */
  callCommand: CallCommand;
  /** The client's names of its queues; without them games are named by mode. */
  queueNames?: QueueNamesModel;
}

/** Names nothing: games are named by mode. */
const noQueueNames = new QueueNamesModel(() => Promise.resolve(null));

interface Model<S> {
  readonly state: S;
  subscribe(listener: (s: S) => void): () => void;
}

function useModel<S>(model: Model<S>): S {
  const [state, setState] = useState(model.state);
  useEffect(() => {
    setState(model.state);
    return model.subscribe(setState);
  }, [model]);
  return state;
}

export function App({ services }: { services: AppServices }) {
  const { controller, update, share, settings } = services;
  const state = useModel(controller);
  const upd = useModel(update);
  const shr = useModel(share);
  const ledger = useModel(services.ledger);
  const group = useModel(services.groupLedger);
  const ledgerShr = useModel(services.ledgerShare);
  const damage = useModel(services.historyNotices);
  const queues = useModel(services.queueNames ?? noQueueNames);
  const notice = <HistoryNotices state={damage} model={services.historyNotices} />;
  // The recent-games list comes from the client; the history file is asked
  // separately whether it was found damaged.
  useEffect(() => {
    if (state.page === 'history') void services.historyNotices.refresh();
  }, [state.page, services]);
  const ledgerArea = useRef<HTMLDivElement>(null);
  const openLedger = useCallback(() => {
    controller.openLedger();
    void services.ledger.open();
  }, [services]);
  const chosen = useModel(settings);
  const { fourPlayerMode } = chosen;
  const [appVersion, setAppVersion] = useState('');
  const shareArea = useRef<HTMLDivElement>(null);
  const appRoot = useRef<HTMLDivElement>(null);
  const historyScroll = useRef(0);
  // On a friend's games in the ledger, back (and Esc) leads to the ledger's overview.
  const goBack = () => {
    if (state.page === 'ledger' && services.ledger.state.friend !== null) services.ledger.selectFriend(null);
    else controller.goBack();
  };
  useKeyboard(appRoot, state.page, goBack);

  useEffect(() => {
    let live = true;
    services.appVersion.then(
      (v) => live && setAppVersion(v),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [services]);

  const rule = ruleById(chosen.ruleId);
  const choice = useMemo(
    () => ({ ruleId: rule.id, fourPlayerMode, stake: chosen.stake }),
    [rule, fourPlayerMode, chosen.stake],
  );
  const verdict = useMemo(
    () => (state.gameResult ? shownVerdict(state.gameResult, choice) : null),
    [state.gameResult, choice],
  );
  const outcome = verdict?.outcome ?? null;
  const settling = useSettling(services, state.gameResult, choice);
  const bannerShown = upd.updateState !== 'idle';
  // The window is 48 px taller while the banner shows; a failure with its
  // reason (and its details, once opened) needs more, and the window grows by
  // what it takes beyond that.
  const [bannerDrawn, setBannerDrawn] = useState(0);
  useLayoutEffect(() => {
    const banner = appRoot.current?.querySelector<HTMLElement>('.update-banner');
    if (!banner) {
      setBannerDrawn(0);
      return;
    }
    const measure = () =>
      setBannerDrawn(banner.getBoundingClientRect().height + (parseFloat(getComputedStyle(banner).marginBottom) || 0));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(banner);
    return () => observer.disconnect();
  }, [upd.updateState]);
  // A failure's reason and an offer's notes can make the banner taller than usual.
  const extra = upd.updateState === 'failed' || upd.updateState === 'available' ? bannerExtra(bannerDrawn) : 0;
  const height =
    windowHeight({
      page: state.page,
      ruleId: verdict?.ruleId ?? rule.id,
      gameResult: state.gameResult,
      outcome,
      bannerShown,
      resultExtra: outcome ? settleExtra(outcome, settling.state.comparing) : 0,
    }) + (state.page !== 'result' ? extra : 0);

  // The window follows the content: after each render that changed the page,
  // the scoring outcome, the four-friend mode or the update state. Not at load:
  // the core opens the window at the status page's height.
  const loaded = useRef(false);
  const heightRef = useRef(height);
  heightRef.current = height;
  useLayoutEffect(() => {
    if (!loaded.current) {
      loaded.current = true;
      return;
    }
    const drawn = state.page === 'result' ? measuredResultHeight(appRoot.current) : null;
    services.resizeWindow(drawn ?? heightRef.current);
    // A settling failure appears below the button: the window grows for it
    // too, or the press would seem to do nothing.
  }, [
    state.page,
    outcome,
    fourPlayerMode,
    upd.updateState,
    extra,
    settling.state.comparing,
    settling.state.error,
    damage.notices.length,
  ]);

  const selectRule = useCallback((id: string) => settings.selectRule(id), [settings]);
  const selectMode = useCallback((m: FourPlayerMode) => settings.selectMode(m), [settings]);
  // On a settled game the switch chooses for later games, and offers to
  // settle this one again under the new choice.
  const onResultMode = useCallback(
    (m: FourPlayerMode) => {
      selectMode(m);
      if (state.gameResult?.settlement && state.gameResult.settlement.mode !== m) settling.compare(true);
    },
    [selectMode, state.gameResult, settling],
  );

  const waiting = useMemo(
    () => ({ waiting: state.resultWaiting, open: () => void controller.openWaitingResult() }),
    [state.resultWaiting, controller],
  );

  return (
    <WaitingResultContext.Provider value={waiting}>
      <QueueNamesContext.Provider value={queues.names}>
        <div class="app" data-page={state.page} data-height={height} ref={appRoot}>
          <UpdateBanner state={upd} model={update} />
          {state.page === 'status' && (
            <StatusPage state={state} ruleName={rule.name} controller={controller} onLedger={openLedger} />
          )}
          {state.page === 'result' && state.gameResult && verdict && (
            <ResultPage
              result={state.gameResult}
              verdict={verdict}
              choice={choice}
              share={shr}
              shareAreaRef={shareArea}
              settle={settling.state}
              onBack={() => controller.goBack()}
              onMode={onResultMode}
              onShare={() => void share.shareResult(shareArea.current)}
              onSave={() => void share.saveResult(shareArea.current)}
              onSettle={() => void settling.settle(false)}
              onCompare={settling.compare}
              onResettle={() => void settling.settle(true)}
              notice={notice}
            />
          )}
          {state.page === 'history' && (
            <HistoryPage
              state={state}
              controller={controller}
              onLedger={openLedger}
              scroll={historyScroll}
              callCommand={services.callCommand}
              notice={notice}
            />
          )}
          {state.page === 'ledger' && (
            <LedgerPage
              page={state}
              ledger={ledger}
              model={services.ledger}
              group={group}
              groupModel={services.groupLedger}
              rule={rule}
              fourPlayerMode={fourPlayerMode}
              stake={chosen.stake}
              share={ledgerShr}
              shareAreaRef={ledgerArea}
              onBack={goBack}
              onOpenGame={(id) => void controller.viewGame(id)}
              callCommand={services.callCommand}
              onShare={() => void services.ledgerShare.shareResult(ledgerArea.current)}
              onSave={() => void services.ledgerShare.saveResult(ledgerArea.current)}
              notice={notice}
            />
          )}
          {state.page === 'settings' && (
            <SettingsPage
              selectedRuleId={rule.id}
              appVersion={appVersion}
              onBack={() => controller.goBack()}
              onSelectRule={selectRule}
              stake={chosen.stake}
              onStake={(fen) => settings.setStake(fen)}
              group={group}
              groupModel={services.groupLedger}
            />
          )}
        </div>
      </QueueNamesContext.Provider>
    </WaitingResultContext.Provider>
  );
}

interface SettlingState {
  comparing: boolean;
  busy: boolean;
  error: Failure | null;
}

/**
 * Settling the game on show: at once for an unsettled one, or again after
 * the side-by-side for a settled one. The stored answer is what is shown;
 * the ledger reads the games afresh when it is opened again.
 */
function useSettling(services: AppServices, result: GameResult | null, choice: Choice) {
  const [state, setState] = useState<SettlingState>({ comparing: false, busy: false, error: null });
  const gameId = result?.gameId ?? null;
  // Another game, or the same one settled anew, starts without the side-by-side.
  useEffect(() => setState({ comparing: false, busy: false, error: null }), [gameId]);
  const live = useRef(gameId);
  live.current = gameId;
  const compare = useCallback((open: boolean) => setState((s) => ({ ...s, comparing: open, error: null })), []);
  const settle = useCallback(
    async (resettle: boolean) => {
      if (!result || state.busy) return;
      setState((s) => ({ ...s, busy: true, error: null }));
      try {
        const stored = await settleGame(services.callCommand, result, choice, resettle);
        services.controller.setSettlement(result.gameId, stored);
        services.ledger.markStale();
        if (live.current === result.gameId) setState({ comparing: false, busy: false, error: null });
      } catch (e) {
        if (live.current === result.gameId) setState((s) => ({ ...s, busy: false, error: failureOf(e) }));
      }
    },
    [services, result, choice, state.busy],
  );
  return { state, compare, settle };
}
