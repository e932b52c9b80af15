import { render } from 'preact';
import { createBridge, type PictureKind } from './bridge';
import { App } from './components/App';
import { PageController } from './models/controller';
import { defaultStore, SettingsModel } from './models/settings';
import { LedgerModel } from './models/ledger';
import { GroupLedgerModel } from './models/group-ledger';
import { HistoryNoticesModel } from './models/history-notices';
import { QueueNamesModel } from './models/queues';
import {
  downloadBlob,
  renderWithSnapdom,
  ShareModel,
  writeClipboardImage,
  type NativePictures,
} from './models/share';
import { watchMotion } from './motion';
import { browserTimers } from './types';
import { UpdateModel } from './models/update';
// The styles, each page's beside its component. Listed here, in the order of
// the cascade: rules of equal weight in a later file win.
import './components/LedgerPage.css';
import './styles/base.css';
import './components/UpdateBanner.css';
import './components/StatusPage.css';
import './components/Nav.css';
import './components/ResultPage.css';
import './components/HistoryPage.css';
import './components/SettingsPage.css';
import './styles/reduced-motion.css';
import './components/signs.css';
import './components/ErrorText.css';
import './components/verdicts.css';

const bridge = createBridge();
const timers = browserTimers;
// Every command goes through it, so that any reply's notices of a damaged
// history reach every page.
const historyNotices = new HistoryNoticesModel(bridge.callCommand);
// The choice in force: the pages change it, the controller settles new games under it.
const settings = new SettingsModel(defaultStore());

const controller = new PageController({
  callCommand: historyNotices.callCommand,
  showWindow: bridge.showWindow,
  isWindowInFront: bridge.isWindowInFront,
  timers,
  choice: () => settings.state,
  onGameEvent: bridge.onGameEvent,
  onGameStored: () => ledger.gameStored(),
});
// Asked again whenever the client connects.
const queueNames = new QueueNamesModel(historyNotices.callCommand);
queueNames.follow(controller);
const update = new UpdateModel({
  checkUpdate: bridge.checkUpdate,
  downloadAndInstall: bridge.downloadAndInstall,
  restart: bridge.restart,
  log: (...args) => console.error(...args),
});
// The program puts pictures on the clipboard and saves them itself; in a
// plain browser the page does what it can.
const nativePictures = (kind: PictureKind): NativePictures | undefined =>
  bridge.hasHost()
    ? { copy: (png) => bridge.copyPicture(png, kind), save: (png) => bridge.savePicture(png, kind) }
    : undefined;
const share = new ShareModel({
  render: renderWithSnapdom,
  writeClipboard: writeClipboardImage,
  download: (png, name) => downloadBlob(png, name, timers),
  now: () => Date.now(),
  timers,
  native: nativePictures('result'),
});

const ledger = new LedgerModel({
  callCommand: historyNotices.callCommand,
  download: (file, name) => downloadBlob(file, name, timers),
  now: () => Date.now(),
  timers,
});
const groupLedger = new GroupLedgerModel({
  callCommand: historyNotices.callCommand,
  chooseFolder: () => bridge.chooseFolder('选择共享账本文件夹'),
  chooseSaveFile: (name) => bridge.chooseSaveFile('导出账本文件', name),
  chooseOpenFile: () => bridge.chooseOpenFile('导入账本文件'),
  now: () => Date.now(),
  timers,
});
const ledgerShare = new ShareModel({
  render: renderWithSnapdom,
  writeClipboard: writeClipboardImage,
  download: (png, name) => downloadBlob(png, name, timers),
  now: () => Date.now(),
  timers,
  fileName: (ms) => `红包账本-${ms}.png`,
  native: nativePictures('ledger'),
});

const appVersion = bridge.appVersion();
appVersion.catch(() => undefined);

render(
  <App
    services={{
      controller,
      update,
      share,
      ledger,
      groupLedger,
      ledgerShare,
      historyNotices,
      settings,
      callCommand: historyNotices.callCommand,
      queueNames,
      appVersion,
      resizeWindow: (height) => {
        bridge.resizeWindow(height).catch(() => undefined);
      },
    }}
  />,
  document.getElementById('root')!,
);

void controller.start();
update.schedule(timers);
const motion = watchMotion(window, document, timers);

addEventListener('pagehide', () => {
  controller.stop();
  queueNames.dispose();
  update.cancel(timers);
  share.dispose();
  ledger.dispose();
  groupLedger.dispose();
  ledgerShare.dispose();
  motion.dispose();
});
