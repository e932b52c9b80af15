import { useCallback, useLayoutEffect, useMemo, useRef, useState, useEffect } from 'preact/hooks';
import type { PageController } from '../controller';
import { bannerExtra, measuredResultHeight, windowHeight } from '../height';
import { ruleById, type FourPlayerMode } from '../rules';
import { MODE_KEY, RULE_KEY, saveSetting, type Settings, type SettingsStore } from '../settings';
import type { ShareModel } from '../share';
import type { UpdateModel } from '../update';
import type { LedgerModel } from '../ledger-model';
import type { HistoryNoticesModel } from '../history-notices';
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
  /** The ledger's picture: its own status and file name. */
  ledgerShare: ShareModel;
  /** Notices of a damaged history file, shown on the pages of stored games. */
  historyNotices: HistoryNoticesModel;
  store: SettingsStore | null;
  settings: Settings;
  resizeWindow(height: number): void;
  appVersion: Promise<string>;
}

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
  const { controller, update, share, store } = services;
  const state = useModel(controller);
  const upd = useModel(update);
  const shr = useModel(share);
  const ledger = useModel(services.ledger);
  const ledgerShr = useModel(services.ledgerShare);
  const damage = useModel(services.historyNotices);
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
  const [ruleId, setRuleId] = useState(services.settings.ruleId);
  const [fourPlayerMode, setMode] = useState<FourPlayerMode>(services.settings.fourPlayerMode);
  const [appVersion, setAppVersion] = useState('');
  const shareArea = useRef<HTMLDivElement>(null);
  const appRoot = useRef<HTMLDivElement>(null);
  const historyScroll = useRef(0);
  useKeyboard(appRoot, state.page, () => controller.goBack());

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

  const rule = ruleById(ruleId);
  const outcome = useMemo(
    () => (state.gameResult ? rule.calculate(state.gameResult, { fourPlayerMode }) : null),
    [state.gameResult, rule, fourPlayerMode],
  );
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
    windowHeight({ page: state.page, ruleId: rule.id, gameResult: state.gameResult, outcome, bannerShown }) +
    (state.page !== 'result' ? extra : 0);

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
  }, [state.page, outcome, fourPlayerMode, upd.updateState, extra, damage.notices.length]);

  const selectRule = useCallback(
    (id: string) => {
      setRuleId(id);
      saveSetting(store, RULE_KEY, id);
    },
    [store],
  );
  const selectMode = useCallback(
    (m: FourPlayerMode) => {
      setMode(m);
      saveSetting(store, MODE_KEY, m);
    },
    [store],
  );

  const waiting = useMemo(
    () => ({ waiting: state.resultWaiting, open: () => void controller.openWaitingResult() }),
    [state.resultWaiting, controller],
  );

  return (
    <WaitingResultContext.Provider value={waiting}>
      <div class="app" data-page={state.page} data-height={height} ref={appRoot}>
        <UpdateBanner state={upd} model={update} />
        {state.page === 'status' && (
          <StatusPage state={state} ruleName={rule.name} controller={controller} onLedger={openLedger} />
        )}
        {state.page === 'result' && state.gameResult && outcome && (
          <ResultPage
            result={state.gameResult}
            outcome={outcome}
            rule={rule}
            fourPlayerMode={fourPlayerMode}
            share={shr}
            shareAreaRef={shareArea}
            onBack={() => controller.goBack()}
            onMode={selectMode}
            onShare={() => void share.shareResult(shareArea.current)}
            notice={notice}
          />
        )}
        {state.page === 'history' && <HistoryPage state={state} controller={controller} onLedger={openLedger} scroll={historyScroll} notice={notice} />}
        {state.page === 'ledger' && (
          <LedgerPage
            page={state}
            ledger={ledger}
            model={services.ledger}
            rule={rule}
            fourPlayerMode={fourPlayerMode}
            share={ledgerShr}
            shareAreaRef={ledgerArea}
            onBack={() => controller.goBack()}
            onOpenGame={(id) => void controller.viewGame(id)}
            onShare={() => void services.ledgerShare.shareResult(ledgerArea.current)}
            notice={notice}
          />
        )}
        {state.page === 'settings' && (
          <SettingsPage
            selectedRuleId={rule.id}
            appVersion={appVersion}
            onBack={() => controller.goBack()}
            onSelectRule={selectRule}
          />
        )}
      </div>
    </WaitingResultContext.Provider>
  );
}
