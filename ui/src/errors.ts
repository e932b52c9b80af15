// What the user reads when something fails: one plain sentence of what
// happened and what to do, with the exact text the core delivered kept apart
// for the details line. The sentence is chosen by the failure's kind alone;
// the core's texts are passed on unchanged (peers and tests compare them byte
// for byte) and never read here.

import type { Failure, FailureKind } from './failure';

export interface ErrorView {
  /** One plain Chinese sentence: what happened and what to do. */
  lead: string;
  /** The exact technical text, for the details line (empty when there is none). */
  detail: string;
}

const CLIENT_GONE =
  '没有找到正在运行的英雄联盟客户端，请打开并登录客户端；如果客户端已经打开，请以管理员身份重新打开助手。';
const NO_ANSWER = '客户端暂时没有响应，请稍候；如果一直这样，请重启客户端。';
const INTERNAL = '助手内部出错，请重新打开助手；如果一直这样，请安装新版。';
const DOWNLOAD_FAILED = '下载新版失败，请检查网络后重试。';

/** What the page says of a failure where the kind has no sentence of its own there. */
const CLIENT_FALLBACK = '出了点问题，请稍后再试；如果一直这样，请重启客户端。';
const UPDATE_FALLBACK = '更新没有完成，请稍后重试。';

interface Wording {
  /** On the pages about the game client, its games and the history. */
  client?: string;
  /** The sentence says what happened itself: no failed action is named before it. */
  standsAlone?: true;
  /** In the update banner. */
  update?: string;
  /** The core's text is already the user's words: a failed save shows it as it is. */
  plainReason?: true;
}

// Every kind the core names, with what the page says of it. A kind the core
// adds without a row here does not compile.
const WORDING: Record<FailureKind, Wording> = {
  internal: { client: INTERNAL },
  bad_call: { client: INTERNAL },
  client_not_found: { client: CLIENT_GONE, standsAlone: true },
  client_refused: { client: '客户端拒绝了助手的请求，请重启客户端；如果一直这样，请以管理员身份重新打开助手。' },
  no_answer: { client: NO_ANSWER },
  tls: { client: '与客户端的加密连接没有建立，请重启客户端；如果一直这样，请以管理员身份重新打开助手。' },
  client_error: { client: '客户端内部出错，请稍后再试；如果一直这样，请重启客户端。' },
  client_no_data: { client: '客户端暂时给不出这项数据（可能还在登录或加载），请稍后再试。' },
  game_not_found: { client: '客户端的对局记录里还找不到这局游戏，请稍后再试。' },
  bad_answer: { client: '客户端的回答不完整或无法读取，请稍后再试；如果一直这样，请重启客户端。' },
  bad_connection_info: { client: '客户端的连接信息无效，请重启客户端。' },
  no_account: { client: '客户端还没有给出当前账号的信息，请确认已经登录后再试。' },
  no_games: { client: '客户端的对局记录里还没有对局，完成一局游戏后再试。' },
  incomplete_game_data: { client: '客户端给出的对局数据不完整，暂时无法结算这局游戏，请稍后再试。' },
  bad_game_data: { client: '客户端给出的这局数据有误，无法结算这局游戏；是哪一项写在详情里。' },
  bad_game_id: { client: '客户端给出的对局编号无效，无法读取这局游戏。' },
  history_not_updated: { client: '对局结果还没有写入客户端的对局记录，稍后会自动重试。', standsAlone: true },
  history_unreadable: { client: '助手保存的历史记录文件无法读取，请稍后再试。' },
  history_read_failed: { client: '助手保存的历史记录文件无法读取，请按下面的原因检查这个文件后再试。' },
  history_busy: { client: '历史记录正被另一个 Tallyfox 使用，请稍后再试。', plainReason: true },
  history_backup_failed: {
    client: '助手保存的历史记录文件已损坏，且无法另存原文件，请检查磁盘空间和写入权限后再试。',
  },
  not_in_history: { client: '这局游戏没有保存在历史记录里，结算结果暂时无法保存。' },
  disk_full: { update: '磁盘空间不足，无法安装新版，请清理磁盘后重试。', plainReason: true },
  no_permission: { update: '没有权限替换程序文件，请以管理员身份重新打开助手后重试。', plainReason: true },
  write_failed: {},
  // Without the socket the core polls, and every game is still recorded.
  event_socket: { client: '客户端的实时通知暂时连不上，助手改为定时查询，对局照常记录。' },
  update_unavailable: { update: DOWNLOAD_FAILED },
  update_feed_invalid: { update: '更新信息有误，暂时无法更新，请稍后重试。' },
  update_busy: { update: '另一个更新正在进行，请稍候再试。' },
  // A package that is not the release the feed offers: older, signed for
  // another version, renamed, larger than announced, or sent off https.
  update_rejected: { update: '这个更新包与所提供的新版不符，已拒绝安装；本次运行不会再提示这个版本。' },
  update_signature: { update: '安装包没有通过签名校验，已拒绝安装，请稍后重试，或从官网下载新版。' },
  update_download: { update: DOWNLOAD_FAILED },
  update_install: { update: '新版没能装好，请重试；如果一直这样，请从官网下载新版。' },
  update_installer_start: { update: '安装程序没能启动，请重试；如果一直这样，请从官网下载新版。' },
  update_no_target: { update: '找不到要替换的程序文件，请从官网下载新版重新安装。' },
  update_restart: { update: '新版已经装好，但没能自动重启，请手动重新打开助手。' },
};

const wording = (f: Failure): Wording => (f.kind === null ? {} : WORDING[f.kind]);

/** What the page was doing when a call failed; the sentence then says why. */
export type Action = 'notReady' | 'openGame' | 'history';

const ACTIONS: Record<Action, { name: string; line: string }> = {
  notReady: { name: '结算数据暂未就绪', line: '结算数据暂未就绪，将自动重试。' },
  openGame: { name: '读取对局失败', line: '读取对局失败，请稍后重试。' },
  history: { name: '历史记录暂时不可用', line: '历史记录暂时不可用，请确认客户端已连接。' },
};

/** A failed action of the page: what it was doing, and the core's failure. */
export interface ActionError {
  action: Action;
  failure: Failure;
}

/** A failure of the game client's side, the history or the page's own calls. */
export function explainError(failure: Failure, action?: Action): ErrorView {
  const w = wording(failure);
  const sentence = w.client ?? CLIENT_FALLBACK;
  const lead = action !== undefined && !w.standsAlone ? `${ACTIONS[action].name}：${sentence}` : sentence;
  return { lead, detail: failure.text };
}

/** A failed action, explained: the action named before the sentence unless the sentence says it all. */
export const explainActionError = (e: ActionError): ErrorView => explainError(e.failure, e.action);

/** The one line where a failed action is shown without a sentence: the action, then the core's text. */
export const actionErrorLine = (e: ActionError): string => ACTIONS[e.action].line + e.failure.text;

/** The core reports that no way of finding the client worked: the client is really gone. */
export const isClientGone = (f: Failure): boolean => f.kind === 'client_not_found';

/** The client did not answer a request at all (slow, or its connection failed), as opposed to answering badly. */
export const isUnanswered = (f: Failure): boolean => f.kind === 'no_answer' || f.kind === 'tls';

/** Why an update failed, in the user's words; the exact text goes to the details line. */
export function explainUpdateError(failure: Failure): ErrorView {
  return { lead: wording(failure).update ?? UPDATE_FALLBACK, detail: failure.text };
}

/** A reason that reads as it is (a full disk, no permission, the history in use). */
export const isPlainSaveReason = (f: Failure): boolean => wording(f).plainReason === true;

/** The history-save notice: as it was for a plain reason; a system's technical text goes to the details. */
export function explainSaveFailure(failure: Failure): ErrorView {
  if (isPlainSaveReason(failure)) return { lead: `本局结果未能保存到历史记录：${failure.text}`, detail: '' };
  return { lead: '本局结果未能保存到历史记录，结算照常显示；问题解决后会自动补存。', detail: failure.text };
}
