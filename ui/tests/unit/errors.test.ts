import { describe, expect, it } from 'vitest';
import { PREFIX_HISTORY_FAILED, PREFIX_NOT_READY, PREFIX_OPEN_FAILED } from '../../src/errors';
import { explainError, explainSaveFailure, explainUpdateError, isClientGone } from '../../src/errors';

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

describe('explainError', () => {
  it.each([
    ['discovery failed', DISCOVERY, GONE],
    ['no answer (ours)', SEND, NO_ANSWER],
    ['no answer (libcurl)', 'Couldn\'t connect to server', NO_ANSWER],
    ['timeout (libcurl)', 'Timeout was reached', NO_ANSWER],
    ['timeout (other stacks)', 'operation timed out', NO_ANSWER],
    ['TLS', 'SSL connect error', '与客户端的加密连接没有建立，请重启客户端；如果一直这样，请以管理员身份重新打开助手。'],
    ['401', 'API /lol-summoner/v1/current-summoner 返回 401 Unauthorized', REFUSED],
    ['403', 'API /lol-chat/v1/friends 返回 403 Forbidden', REFUSED],
    ['500 on the match list', LIST_500, SERVER],
    ['503', 'API /lol-chat/v1/friends 返回 503 Service Unavailable', SERVER],
    ['404 of one game', 'API /lol-match-history/v1/games/7402000001 返回 404 Not Found', '客户端的对局记录里还找不到这局游戏，请稍后再试。'],
    ['other 4xx', 'API /lol-chat/v1/friends 返回 404 Not Found', '客户端暂时给不出这项数据（可能还在登录或加载），请稍后再试。'],
    ['unknown status', 'API /lol-chat/v1/friends 返回 299 <unknown status code>', '客户端暂时给不出这项数据（可能还在登录或加载），请稍后再试。'],
    ['decoding (ours)', 'error decoding response body', UNREADABLE],
    ['builder error', 'builder error', '客户端的连接信息无效，请重启客户端。'],
    ['no puuid', '无法获取 PUUID', '客户端还没有给出当前账号的信息，请确认已经登录后再试。'],
    ['no games', '没有找到最近的对局记录', '客户端的对局记录里还没有对局，完成一局游戏后再试。'],
    ['no participants', '无参与者数据', INCOMPLETE],
    ['no team', '无法确定队伍', INCOMPLETE],
    [
      'a statistic that is no integer',
      '对局数据有误：玩家“白狐”的 stats.kills 不是有效的整数（收到 "7"）',
      '客户端给出的这局数据有误，无法结算这局游戏；是哪一项写在详情里。',
    ],
    ['a game id that is not positive', '对局编号无效：-1', '客户端给出的对局编号无效，无法读取这局游戏。'],
    ['settling a game not stored', '历史记录中没有这局对局，无法结算', '这局游戏没有保存在历史记录里，结算结果暂时无法保存。'],
    ['bridge missing', '无法连接程序本体', INTERNAL],
    ['refused op', '不允许的操作：get_everything', INTERNAL],
    ['unknown', 'something new', '出了点问题，请稍后再试；如果一直这样，请重启客户端。'],
  ])('%s: a plain sentence, the text unchanged as the detail', (_what, text, lead) => {
    expect(explainError(text)).toEqual({ lead, detail: text });
  });

  it.each([
    [PREFIX_OPEN_FAILED, SEND, `读取对局失败：${NO_ANSWER}`],
    [PREFIX_HISTORY_FAILED, LIST_500, `历史记录暂时不可用：${SERVER}`],
    [PREFIX_NOT_READY, 'error decoding response body', `结算数据暂未就绪：${UNREADABLE}`],
    // Sentences that say what happened themselves are not prefixed.
    [PREFIX_NOT_READY, '对局记录尚未更新', '对局结果还没有写入客户端的对局记录，稍后会自动重试。'],
    [PREFIX_HISTORY_FAILED, DISCOVERY, GONE],
  ])('names the action of the prefix %j and keeps only the core text as the detail', (prefix, text, lead) => {
    expect(explainError(prefix + text)).toEqual({ lead, detail: text });
  });

  it('keeps the four lines of the discovery text as they are', () => {
    expect(explainError(DISCOVERY).detail.split('\n')).toHaveLength(4);
  });

  it('tells a client that is gone from one that does not answer', () => {
    expect(isClientGone(DISCOVERY)).toBe(true);
    expect(isClientGone(SEND)).toBe(false);
    expect(isClientGone(LIST_500)).toBe(false);
  });
});

describe('explainUpdateError', () => {
  it.each([
    ['signature refused', '安装包签名无效：安装包的签名无效', '安装包没有通过签名校验，已拒绝安装，请稍后重试，或从官网下载新版。'],
    ['foreign key', '安装包签名无效：签名所用的密钥不是本程序信任的密钥', '安装包没有通过签名校验，已拒绝安装，请稍后重试，或从官网下载新版。'],
    ['no space', '安装更新失败：写入新程序失败：No space left on device', '磁盘空间不足，无法安装新版，请清理磁盘后重试。'],
    ['no rights', '安装更新失败：无法在程序所在的文件夹中写入：Permission denied', '没有权限替换程序文件，请以管理员身份重新打开助手后重试。'],
    ['download (network)', '下载更新失败：Could not resolve host: tallyfox.quillon.example', '下载新版失败，请检查网络后重试。'],
    ['download (status)', '下载更新失败：服务器回答 HTTP 404', '下载新版失败，请检查网络后重试。'],
    ['feed', '无法获取更新信息：https://a/latest.json：服务器回答 HTTP 503', '下载新版失败，请检查网络后重试。'],
    ['installer', '无法启动安装程序', '安装程序没能启动，请重试；如果一直这样，请从官网下载新版。'],
    ['restart refused', '重启失败', '新版已经装好，但没能自动重启，请手动重新打开助手。'],
    ['restart', '无法重新启动程序', '新版已经装好，但没能自动重启，请手动重新打开助手。'],
    ['busy', '已有更新正在进行', '另一个更新正在进行，请稍候再试。'],
    ['other install failure', '安装更新失败：无法替换程序文件：Input/output error', '新版没能装好，请重试；如果一直这样，请从官网下载新版。'],
    ['feed entry', '版本 0.1.3 没有本平台的安装包', '更新信息有误，暂时无法更新，请稍后重试。'],
    ['older package offered as newer', '拒绝安装：安装包的签名属于版本 0.1.2，而不是提供的版本 9.9.9', '这个更新包与所提供的新版不符，已拒绝安装；本次运行不会再提示这个版本。'],
    ['renamed package', '拒绝安装：安装包的文件名“tallyfox-latest”与签名中的“tallyfox-0.1.4”不符', '这个更新包与所提供的新版不符，已拒绝安装；本次运行不会再提示这个版本。'],
    ['larger than announced', '拒绝安装：安装包比发布信息写明的大小（1000 字节）大，已停止下载', '这个更新包与所提供的新版不符，已拒绝安装；本次运行不会再提示这个版本。'],
    ['redirect to http', '拒绝安装：安装包地址被转到了非 https 地址，已拒绝', '这个更新包与所提供的新版不符，已拒绝安装；本次运行不会再提示这个版本。'],
    ['cut short', '下载更新失败：安装包不完整（收到 10 字节，应为 20 字节）', '下载新版失败，请检查网络后重试。'],
    ['unknown', 'x', '更新没有完成，请稍后重试。'],
  ])('%s', (_what, text, lead) => {
    expect(explainUpdateError(text)).toEqual({ lead, detail: text });
  });
});

describe('explainSaveFailure', () => {
  it.each([
    ['磁盘空间已满', '本局结果未能保存到历史记录：磁盘空间已满', ''],
    ['没有写入权限', '本局结果未能保存到历史记录：没有写入权限', ''],
    ['写入文件失败（Input/output error）', '本局结果未能保存到历史记录，结算照常显示；下一局会再试着保存。', '写入文件失败（Input/output error）'],
    ['历史记录正被另一个 Tallyfox 使用，请稍后再试', '本局结果未能保存到历史记录：历史记录正被另一个 Tallyfox 使用，请稍后再试', ''],
    [
      '无法读取历史记录文件 /home/小明/.local/share/com.quillon.tallyfox/game_history.json：该位置是一个文件夹',
      '本局结果未能保存到历史记录，结算照常显示；下一局会再试着保存。',
      '无法读取历史记录文件 /home/小明/.local/share/com.quillon.tallyfox/game_history.json：该位置是一个文件夹',
    ],
  ])('%s', (reason, lead, detail) => {
    expect(explainSaveFailure(reason)).toEqual({ lead, detail });
  });
});

// Every failure text the native side writes reaches a sentence of its own,
// so a new text there without one here shows up as a failing case.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

const repo = path.resolve(__dirname, '../../..');

const constants = /constexpr std::string_view k(NotFound|NoPortOrToken|NoPath|HistoryNotUpdated|HistoryBusyText) = "([^"]*)"/g;

function nativeTexts(...dirs: string[]): string[] {
  const out = new Set<string>();
  for (const dir of dirs) {
    const files = dir.endsWith('.cpp') ? [dir] : readdirSync(path.join(repo, dir)).filter((n) => /\.(cpp|hpp)$/.test(n)).map((n) => path.join(dir, n));
    for (const file of files) {
      const source = readFileSync(path.join(repo, file), 'utf8');
      for (const m of source.matchAll(/fail\("((?:[^"\\]|\\.)*)"\s*(\+)?/g)) {
        // A text that goes on with a value: stand a sample value in for it.
        out.add(m[1]! + (m[2] ? 'x' : ''));
      }
      for (const m of source.matchAll(constants)) out.add(m[2]!);
    }
  }
  return [...out];
}

describe('the native side\'s texts', () => {
  const clientFallback = explainError('something new').lead;
  const updateFallback = explainUpdateError('x').lead;
  // A part of the discovery text, which only ever reaches the page inside its four lines;
  // the request status line, whose code decides (covered above); and the restart's
  // refusal, which reaches the update banner (covered below).
  const notAlone = new Set(['stream did not contain valid UTF-8', 'API x', '重启失败']);

  it.each(nativeTexts('src/lcu', 'src/lib', 'src/window_layout', 'src/shell/page_bridge.cpp').filter((t) => !notAlone.has(t)))(
    'client side: %j',
    (text) => {
      expect(explainError(text).lead).not.toBe(clientFallback);
    },
  );

  it.each(nativeTexts('src/update', 'src/shell/update_ops.cpp'))('update: %j', (text) => {
    expect(explainUpdateError(text).lead).not.toBe(updateFallback);
  });
});
