import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  actionErrorLine,
  explainActionError,
  explainError,
  explainSaveFailure,
  explainUpdateError,
  isClientGone,
  isUnanswered,
  type Action,
} from '../../src/errors';
import { FAILURE_KINDS, type Failure, type FailureKind } from '../../src/failure';

// The texts as the core produces them (src/lcu, src/lib, src/update, src/shell).
const DISCOVERY =
  '所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 命令行中未找到 port/token\nlockfile: No such file or directory';
const SEND = 'error sending request for url (https://127.0.0.1:52111/lol-gameflow/v1/gameflow-phase)';
const LIST_500 =
  'API /lol-match-history/v1/products/lol/5a3e4001-0000-4000-8000-000000004001/matches?begIndex=0&endIndex=1 返回 500 Internal Server Error';

const NO_ANSWER = '客户端暂时没有响应，请稍候；如果一直这样，请重启客户端。';
const GONE = '没有找到正在运行的英雄联盟客户端，请打开并登录客户端；如果客户端已经打开，请以管理员身份重新打开助手。';
const REFUSED = '客户端拒绝了助手的请求，请重启客户端；如果一直这样，请以管理员身份重新打开助手。';
const SERVER = '客户端内部出错，请稍后再试；如果一直这样，请重启客户端。';
const UNREADABLE = '客户端的回答不完整或无法读取，请稍后再试；如果一直这样，请重启客户端。';
const INCOMPLETE = '客户端给出的对局数据不完整，暂时无法结算这局游戏，请稍后再试。';
const INTERNAL = '助手内部出错，请重新打开助手；如果一直这样，请安装新版。';

const f = (kind: FailureKind | null, text: string): Failure => ({ kind, text });

describe('explainError', () => {
  it.each<[string, FailureKind | null, string, string]>([
    ['discovery failed', 'client_not_found', DISCOVERY, GONE],
    ['no answer (ours)', 'no_answer', SEND, NO_ANSWER],
    ['no answer (libcurl)', 'no_answer', "Couldn't connect to server", NO_ANSWER],
    ['timeout (libcurl)', 'no_answer', 'Timeout was reached', NO_ANSWER],
    ['timeout (other stacks)', 'no_answer', 'operation timed out', NO_ANSWER],
    ['TLS', 'tls', 'SSL connect error', '与客户端的加密连接没有建立，请重启客户端；如果一直这样，请以管理员身份重新打开助手。'],
    ['401', 'client_refused', 'API /lol-summoner/v1/current-summoner 返回 401 Unauthorized', REFUSED],
    ['403', 'client_refused', 'API /lol-chat/v1/friends 返回 403 Forbidden', REFUSED],
    ['500 on the match list', 'client_error', LIST_500, SERVER],
    ['503', 'client_error', 'API /lol-chat/v1/friends 返回 503 Service Unavailable', SERVER],
    ['404 of one game', 'game_not_found', 'API /lol-match-history/v1/games/7402000001 返回 404 Not Found', '客户端的对局记录里还找不到这局游戏，请稍后再试。'],
    ['other 4xx', 'client_no_data', 'API /lol-chat/v1/friends 返回 404 Not Found', '客户端暂时给不出这项数据（可能还在登录或加载），请稍后再试。'],
    ['unknown status', 'client_no_data', 'API /lol-chat/v1/friends 返回 299 <unknown status code>', '客户端暂时给不出这项数据（可能还在登录或加载），请稍后再试。'],
    ['decoding (ours)', 'bad_answer', 'error decoding response body', UNREADABLE],
    ['builder error', 'bad_connection_info', 'builder error', '客户端的连接信息无效，请重启客户端。'],
    ['no puuid', 'no_account', '无法获取 PUUID', '客户端还没有给出当前账号的信息，请确认已经登录后再试。'],
    ['no games', 'no_games', '没有找到最近的对局记录', '客户端的对局记录里还没有对局，完成一局游戏后再试。'],
    ['no participants', 'incomplete_game_data', '无参与者数据', INCOMPLETE],
    ['no team', 'incomplete_game_data', '无法确定队伍', INCOMPLETE],
    [
      'a statistic that is no integer',
      'bad_game_data',
      '对局数据有误：玩家“白狐”的 stats.kills 不是有效的整数（收到 "7"）',
      '客户端给出的这局数据有误，无法结算这局游戏；是哪一项写在详情里。',
    ],
    ['a game id that is not positive', 'bad_game_id', '对局编号无效：-1', '客户端给出的对局编号无效，无法读取这局游戏。'],
    ['settling a game not stored', 'not_in_history', '历史记录中没有这局对局，无法结算', '这局游戏没有保存在历史记录里，结算结果暂时无法保存。'],
    ['bridge missing', 'internal', '无法连接程序本体', INTERNAL],
    ['refused op', 'bad_call', '不允许的操作：get_everything', INTERNAL],
    ['unknown', null, 'something new', '出了点问题，请稍后再试；如果一直这样，请重启客户端。'],
  ])('%s: a plain sentence, the text unchanged as the detail', (_what, kind, text, lead) => {
    expect(explainError(f(kind, text))).toEqual({ lead, detail: text });
  });

  it.each<[Action, FailureKind, string, string]>([
    ['openGame', 'no_answer', SEND, `读取对局失败：${NO_ANSWER}`],
    ['history', 'client_error', LIST_500, `历史记录暂时不可用：${SERVER}`],
    ['notReady', 'bad_answer', 'error decoding response body', `结算数据暂未就绪：${UNREADABLE}`],
    // Sentences that say what happened themselves are not prefixed.
    ['notReady', 'history_not_updated', '对局记录尚未更新', '对局结果还没有写入客户端的对局记录，稍后会自动重试。'],
    ['history', 'client_not_found', DISCOVERY, GONE],
  ])('names the action %j and keeps only the core text as the detail', (action, kind, text, lead) => {
    expect(explainActionError({ action, failure: f(kind, text) })).toEqual({ lead, detail: text });
  });

  it('writes a failed action as one line where no sentence is shown', () => {
    expect(actionErrorLine({ action: 'openGame', failure: f('no_answer', SEND) })).toBe(`读取对局失败，请稍后重试。${SEND}`);
  });

  it('keeps the four lines of the discovery text as they are', () => {
    expect(explainError(f('client_not_found', DISCOVERY)).detail.split('\n')).toHaveLength(4);
  });

  it('tells a client that is gone from one that does not answer, and one that answers badly', () => {
    expect([isClientGone(f('client_not_found', DISCOVERY)), isUnanswered(f('client_not_found', DISCOVERY))]).toEqual([true, false]);
    expect([isClientGone(f('no_answer', SEND)), isUnanswered(f('no_answer', SEND))]).toEqual([false, true]);
    expect([isClientGone(f('tls', SEND)), isUnanswered(f('tls', SEND))]).toEqual([false, true]);
    expect([isClientGone(f('client_error', LIST_500)), isUnanswered(f('client_error', LIST_500))]).toEqual([false, false]);
    // The text alone decides nothing.
    expect([isClientGone(f(null, DISCOVERY)), isUnanswered(f(null, SEND))]).toEqual([false, false]);
  });
});

describe('explainUpdateError', () => {
  const SIGNATURE = '安装包没有通过签名校验，已拒绝安装，请稍后重试，或从官网下载新版。';
  const DOWNLOAD = '下载新版失败，请检查网络后重试。';
  const MISMATCH = '这个更新包与所提供的新版不符，已拒绝安装；本次运行不会再提示这个版本。';
  const RESTART = '新版已经装好，但没能自动重启，请手动重新打开助手。';
  it.each<[string, FailureKind | null, string, string]>([
    ['signature refused', 'update_signature', '安装包签名无效：安装包的签名无效', SIGNATURE],
    ['foreign key', 'update_signature', '安装包签名无效：签名所用的密钥不是本程序信任的密钥', SIGNATURE],
    ['no space', 'disk_full', '安装更新失败：写入新程序失败：No space left on device', '磁盘空间不足，无法安装新版，请清理磁盘后重试。'],
    ['no rights', 'no_permission', '安装更新失败：无法在程序所在的文件夹中写入：Permission denied', '没有权限替换程序文件，请以管理员身份重新打开助手后重试。'],
    ['download (network)', 'update_download', '下载更新失败：Could not resolve host: tallyfox.quillon.example', DOWNLOAD],
    ['download (status)', 'update_download', '下载更新失败：服务器回答 HTTP 404', DOWNLOAD],
    ['feed', 'update_unavailable', '无法获取更新信息：https://a/latest.json：服务器回答 HTTP 503', DOWNLOAD],
    ['installer', 'update_installer_start', '无法启动安装程序', '安装程序没能启动，请重试；如果一直这样，请从官网下载新版。'],
    ['restart refused', 'update_restart', '重启失败', RESTART],
    ['restart', 'update_restart', '无法重新启动程序', RESTART],
    ['busy', 'update_busy', '已有更新正在进行', '另一个更新正在进行，请稍候再试。'],
    ['other install failure', 'update_install', '安装更新失败：无法替换程序文件：Input/output error', '新版没能装好，请重试；如果一直这样，请从官网下载新版。'],
    ['feed entry', 'update_feed_invalid', '版本 0.1.3 没有本平台的安装包', '更新信息有误，暂时无法更新，请稍后重试。'],
    ['no program file', 'update_no_target', '找不到程序文件：No such file or directory', '找不到要替换的程序文件，请从官网下载新版重新安装。'],
    ['older package offered as newer', 'update_rejected', '拒绝安装：安装包的签名属于版本 0.1.2，而不是提供的版本 9.9.9', MISMATCH],
    ['renamed package', 'update_rejected', '拒绝安装：安装包的文件名“tallyfox-latest”与签名中的“tallyfox-0.1.4”不符', MISMATCH],
    ['larger than announced', 'update_rejected', '拒绝安装：安装包比发布信息写明的大小（1000 字节）大，已停止下载', MISMATCH],
    ['redirect to http', 'update_rejected', '拒绝安装：安装包地址被转到了非 https 地址，已拒绝', MISMATCH],
    ['cut short', 'update_download', '下载更新失败：安装包不完整（收到 10 字节，应为 20 字节）', DOWNLOAD],
    ['a kind of the client pages', 'no_answer', SEND, '更新没有完成，请稍后重试。'],
    ['unknown', null, 'x', '更新没有完成，请稍后重试。'],
  ])('%s', (_what, kind, text, lead) => {
    expect(explainUpdateError(f(kind, text))).toEqual({ lead, detail: text });
  });
});

describe('explainSaveFailure', () => {
  const GENERIC = '本局结果未能保存到历史记录，结算照常显示；问题解决后会自动补存。';
  const READ = '无法读取历史记录文件 /home/小明/.local/share/com.quillon.tallyfox/game_history.json：该位置是一个文件夹';
  it.each<[FailureKind | null, string, string, string]>([
    ['disk_full', '磁盘空间已满', '本局结果未能保存到历史记录：磁盘空间已满', ''],
    ['disk_full', '磁盘配额已用完', '本局结果未能保存到历史记录：磁盘配额已用完', ''],
    ['no_permission', '没有写入权限', '本局结果未能保存到历史记录：没有写入权限', ''],
    ['write_failed', '写入文件失败（Input/output error）', GENERIC, '写入文件失败（Input/output error）'],
    ['write_failed', '文件正被其他程序占用', GENERIC, '文件正被其他程序占用'],
    ['history_busy', '历史记录正被另一个 Tallyfox 使用，请稍后再试', '本局结果未能保存到历史记录：历史记录正被另一个 Tallyfox 使用，请稍后再试', ''],
    ['history_read_failed', READ, GENERIC, READ],
    [null, '磁盘空间已满', GENERIC, '磁盘空间已满'],
  ])('%s: %s', (kind, reason, lead, detail) => {
    expect(explainSaveFailure(f(kind, reason))).toEqual({ lead, detail });
  });
});

// The kinds are the core's: the same names in the same order on both sides,
// and every kind the core gives a page or the update banner has its own sentence there.
const repo = path.resolve(__dirname, '../../..');
const resultHpp = readFileSync(path.join(repo, 'src/lib/result.hpp'), 'utf8');

function sourcesUnder(...entries: string[]): string[] {
  return entries.flatMap((entry) => {
    const full = path.join(repo, entry);
    if (/\.(cpp|hpp)$/.test(entry)) return [readFileSync(full, 'utf8')];
    return readdirSync(full, { recursive: true, encoding: 'utf8' })
      .filter((n) => /\.(cpp|hpp)$/.test(n))
      .map((n) => readFileSync(path.join(full, n), 'utf8'));
  });
}

const kindName = (member: string) => member.replace(/(?<=[a-z])(?=[A-Z])/g, '_').toLowerCase();

function kindsMadeIn(...entries: string[]): FailureKind[] {
  const made = new Set<string>();
  for (const source of sourcesUnder(...entries))
    for (const m of source.matchAll(/FailureKind::(\w+)/g)) made.add(kindName(m[1]!));
  return FAILURE_KINDS.filter((k) => made.has(k));
}

describe('the failure kinds', () => {
  it('are named alike in the core and the page, in the same order', () => {
    const names = [...resultHpp.matchAll(/\{FailureKind::(\w+), "([a-z_]+)"\}/g)];
    expect(names.map((m) => m[2])).toEqual([...FAILURE_KINDS]);
    // Each name is its member's, and every member of the enum has one.
    expect(names.map((m) => kindName(m[1]!))).toEqual([...FAILURE_KINDS]);
    const body = /enum class FailureKind \{([^}]*)\}/.exec(resultHpp)![1]!;
    const members = [...body.matchAll(/^\s*(\w+),/gm)].map((m) => kindName(m[1]!));
    expect(members).toEqual([...FAILURE_KINDS]);
  });

  const clientFallback = explainError(f(null, 'x')).lead;
  const updateFallback = explainUpdateError(f(null, 'x')).lead;
  // A failed save's reasons reach the save notice (explainSaveFailure, above), not a sentence of their own.
  const saveReasons = new Set<FailureKind>(['disk_full', 'no_permission', 'write_failed']);

  // The shell's update operations answer the update banner.
  const clientKinds = kindsMadeIn('src/lcu', 'src/lib', 'src/window_layout', 'src/shell/page_bridge.cpp').filter(
    (k) => !saveReasons.has(k) && !k.startsWith('update_'),
  );
  it.each(clientKinds)(
    'client side: %s',
    (kind) => {
      expect(explainError(f(kind, 'x')).lead).not.toBe(clientFallback);
    },
  );

  it.each(kindsMadeIn('src/update', 'src/shell/update_ops.cpp'))('update: %s', (kind) => {
    expect(explainUpdateError(f(kind, 'x')).lead).not.toBe(updateFallback);
  });
});
