// What the user reads when something fails: one plain sentence of what
// happened and what to do, with the exact text the core delivered kept apart
// for the details line. The core's texts are passed on unchanged (peers and
// tests compare them byte for byte); only the page translates them.

/** What the controller puts before the core's text: the action that failed. */
export const PREFIX_NOT_READY = '结算数据暂未就绪，将自动重试。';
export const PREFIX_OPEN_FAILED = '读取对局失败，请稍后重试。';
export const PREFIX_HISTORY_FAILED = '历史记录暂时不可用，请确认客户端已连接。';

export interface ErrorView {
  /** One plain Chinese sentence: what happened and what to do. */
  lead: string;
  /** The exact technical text, for the details line (empty when there is none). */
  detail: string;
}

interface Rule {
  match: RegExp;
  sentence: string;
}

/** The first line of the core's text when no way of finding the client worked. */
export const DISCOVERY_FAILED = '所有检测方式均失败:';

const CLIENT_GONE =
  '没有找到正在运行的英雄联盟客户端，请打开并登录客户端；如果客户端已经打开，请以管理员身份重新打开助手。';
const NOT_IN_HISTORY_YET = '对局结果还没有写入客户端的对局记录，稍后会自动重试。';
const NO_ANSWER = '客户端暂时没有响应，请稍候；如果一直这样，请重启客户端。';

// Checked in order, on the core's text without the page's prefix. The
// English patterns are the HTTP library's own texts and those of other
// HTTP stacks a peer may pass on.
const clientRules: readonly Rule[] = [
  // The event socket's own reasons: without it the core polls, and every game is still recorded.
  {
    match: /^(invalid port$|the trusted roots cannot be read$|TLS setup failed$|connect: |upgrade(: | declined)|subscribe: |event socket: )/,
    sentence: '客户端的实时通知暂时连不上，助手改为定时查询，对局照常记录。',
  },
  { match: /^所有检测方式均失败:/, sentence: CLIENT_GONE },
  { match: /^(未找到 LeagueClientUx\.exe|命令行中未找到 port\/token|无法获取进程路径|无法获取目录|lockfile)/, sentence: CLIENT_GONE },
  { match: /^对局记录尚未更新$/, sentence: NOT_IN_HISTORY_YET },
  {
    match: /^API \S+ 返回 40[13]\b/,
    sentence: '客户端拒绝了助手的请求，请重启客户端；如果一直这样，请以管理员身份重新打开助手。',
  },
  {
    match: /\b(SSL|TLS)\b|certificate|handshake/i,
    sentence: '与客户端的加密连接没有建立，请重启客户端；如果一直这样，请以管理员身份重新打开助手。',
  },
  {
    match: /^error sending request\b|timed? ?out|connection refused|couldn't connect|failed to connect|connection reset/i,
    sentence: NO_ANSWER,
  },
  {
    match: /^API \/lol-match-history\/v1\/games\/\d+ 返回 404\b/,
    sentence: '客户端的对局记录里还找不到这局游戏，请稍后再试。',
  },
  { match: /^API \S+ 返回 5\d\d\b/, sentence: '客户端内部出错，请稍后再试；如果一直这样，请重启客户端。' },
  { match: /^API \S+ 返回 /, sentence: '客户端暂时给不出这项数据（可能还在登录或加载），请稍后再试。' },
  {
    match: /^error decoding response body|decod/i,
    sentence: '客户端的回答不完整或无法读取，请稍后再试；如果一直这样，请重启客户端。',
  },
  { match: /^builder error/, sentence: '客户端的连接信息无效，请重启客户端。' },
  { match: /^无法获取 PUUID$/, sentence: '客户端还没有给出当前账号的信息，请确认已经登录后再试。' },
  { match: /^(没有找到最近的对局记录|无对局记录)$/, sentence: '客户端的对局记录里还没有对局，完成一局游戏后再试。' },
  {
    match: /^(无参与者数据|无身份数据|无法找到当前玩家|无法确定队伍|无法读取对局记录|无法获取选英雄数据)$/,
    sentence: '客户端给出的对局数据不完整，暂时无法结算这局游戏，请稍后再试。',
  },
  {
    match: /^对局数据有误：/,
    sentence: '客户端给出的这局数据有误，无法结算这局游戏；是哪一项写在详情里。',
  },
  { match: /^对局编号无效：/, sentence: '客户端给出的对局编号无效，无法读取这局游戏。' },
  { match: /^历史记录中没有这局对局/, sentence: '这局游戏没有保存在历史记录里，结算结果暂时无法保存。' },
  { match: /^历史记录文件无法读取/, sentence: '助手保存的历史记录文件无法读取，请稍后再试。' },
  { match: /^无法读取历史记录文件 /, sentence: '助手保存的历史记录文件无法读取，请按下面的原因检查这个文件后再试。' },
  { match: /^历史记录正被另一个 Tallyfox 使用/, sentence: '历史记录正被另一个 Tallyfox 使用，请稍后再试。' },
  {
    match: /^历史记录文件已损坏，且无法另存原文件/,
    sentence: '助手保存的历史记录文件已损坏，且无法另存原文件，请检查磁盘空间和写入权限后再试。',
  },
  {
    match: /^(无法连接程序本体|程序本体的回复无法读取|不允许的操作|无效的调用|未知命令|命令 |内部错误|找不到主窗口|没有可调整的窗口)/,
    sentence: '助手内部出错，请重新打开助手；如果一直这样，请安装新版。',
  },
];

const CLIENT_FALLBACK = '出了点问题，请稍后再试；如果一直这样，请重启客户端。';

// The controller's prefixes name the action that failed; the sentence says why.
const prefixes: ReadonlyArray<readonly [string, string]> = [
  [PREFIX_NOT_READY, '结算数据暂未就绪'],
  [PREFIX_OPEN_FAILED, '读取对局失败'],
  [PREFIX_HISTORY_FAILED, '历史记录暂时不可用'],
];

function sentenceFor(text: string, rules: readonly Rule[], fallback: string): string {
  return rules.find((r) => r.match.test(text))?.sentence ?? fallback;
}

/** An error the page shows about the game client: a connection error or a prefixed error line. */
export function explainError(message: string): ErrorView {
  const found = prefixes.find(([p]) => message.startsWith(p));
  const detail = found ? message.slice(found[0].length) : message;
  const sentence = sentenceFor(detail, clientRules, CLIENT_FALLBACK);
  // Sentences that already name what happened stand alone.
  const standsAlone = sentence === NOT_IN_HISTORY_YET || sentence === CLIENT_GONE;
  const lead = found && !standsAlone ? `${found[1]}：${sentence}` : sentence;
  return { lead, detail };
}

/** The core reports that no way of finding the client worked: the client is really gone. */
export function isClientGone(text: string): boolean {
  return text.startsWith(DISCOVERY_FAILED);
}

const updateRules: readonly Rule[] = [
  {
    // A package that is not the release the feed offers: older, signed for
    // another version, renamed, larger than announced, or sent off https.
    match: /^拒绝安装|安装包的签名属于|^安装包的版本 |不比当前版本新|安装包的文件名|签名没有写明版本|安装包地址没有文件名|比发布信息写明的大小|非 https 地址/,
    sentence: '这个更新包与所提供的新版不符，已拒绝安装；本次运行不会再提示这个版本。',
  },
  { match: /签名|公钥/, sentence: '安装包没有通过签名校验，已拒绝安装，请稍后重试，或从官网下载新版。' },
  { match: /磁盘空间|磁盘配额|No space left|Disk quota/i, sentence: '磁盘空间不足，无法安装新版，请清理磁盘后重试。' },
  {
    match: /^(无法启动安装程序|无法写入安装程序|找不到临时文件夹)/,
    sentence: '安装程序没能启动，请重试；如果一直这样，请从官网下载新版。',
  },
  {
    match: /Permission denied|Operation not permitted|Read-only|没有写入权限|无法在程序所在的文件夹中写入/i,
    sentence: '没有权限替换程序文件，请以管理员身份重新打开助手后重试。',
  },
  { match: /^(无法重新启动程序|重启失败)/, sentence: '新版已经装好，但没能自动重启，请手动重新打开助手。' },
  {
    match: /^(找不到程序文件|程序文件不是普通文件|本平台不使用安装程序|本平台由安装程序更新)/,
    sentence: '找不到要替换的程序文件，请从官网下载新版重新安装。',
  },
  {
    match: /^(本程序的版本号无效|没有配置更新地址|版本 |安装包地址无效|更新信息过大|不是 JSON 对象|缺少|版本号“|平台“|“)/,
    sentence: '更新信息有误，暂时无法更新，请稍后重试。',
  },
  { match: /^已有更新正在进行/, sentence: '另一个更新正在进行，请稍候再试。' },
  {
    match: /^(下载更新失败|无法获取更新信息|没有可安装的更新|地址无效|只接受 https 地址|无法初始化网络请求|安装包是空的|安装包过大|进度回调失败)|resolve|connect|timed? ?out|HTTP/i,
    sentence: '下载新版失败，请检查网络后重试。',
  },
  { match: /^(安装更新失败|写入安装包失败|安装包文件已关闭)/, sentence: '新版没能装好，请重试；如果一直这样，请从官网下载新版。' },
];

/** Why an update failed, in the user's words; the exact text goes to the details line. */
export function explainUpdateError(text: string): ErrorView {
  return { lead: sentenceFor(text, updateRules, '更新没有完成，请稍后重试。'), detail: text };
}

// Reasons the core gives that are already the user's words.
const plainSaveReasons: readonly string[] = [
  '磁盘空间已满',
  '磁盘配额已用完',
  '没有写入权限',
  '历史记录正被另一个 Tallyfox 使用，请稍后再试',
];

/** A reason that reads as it is (a full disk, no permission). */
export const isPlainSaveReason = (reason: string): boolean => plainSaveReasons.includes(reason);

/** The history-save notice: as it was for a plain reason; a system's technical text goes to the details. */
export function explainSaveFailure(reason: string): ErrorView {
  if (plainSaveReasons.includes(reason)) return { lead: `本局结果未能保存到历史记录：${reason}`, detail: '' };
  return { lead: '本局结果未能保存到历史记录，结算照常显示；下一局会再试着保存。', detail: reason };
}
