// Sample records for the demo page, the browser tests and the benchmarks.
import type { GameResult, MatchSummary, PlayerData } from '../src/types';

export function player(summonerName: string, p: Partial<PlayerData> = {}): PlayerData {
  return {
    summonerName,
    championId: 1,
    damage: 10000,
    damageTaken: 10000,
    goldEarned: 9000,
    kills: 3,
    deaths: 3,
    assists: 3,
    floor: 1,
    isFriend: false,
    isMe: false,
    ...p,
  };
}

export function game(players: PlayerData[], g: Partial<GameResult> = {}): GameResult {
  return {
    gameId: 7301,
    gameMode: 'ARAM',
    gameDuration: 1234,
    timestamp: 1727530212093,
    players,
    hasAccurateFloors: true,
    ...g,
  };
}

/** Five friends (groups of 2, 1, 2), floors recorded. */
export const fiveFriends: GameResult = game(
  [
    player('暮色疾风', { floor: 2, isFriend: true, isMe: true, damage: 31245, damageTaken: 18670, goldEarned: 12400, kills: 9, deaths: 4, assists: 21, championId: 161 }),
    player('北境守望者', { floor: 1, isFriend: true, damage: 18230, damageTaken: 35210, goldEarned: 11020, kills: 3, deaths: 6, assists: 25 }),
    player('Lumen', { floor: 3, isFriend: true, damage: 12400, damageTaken: 9800, goldEarned: 9300, kills: 2, deaths: 9, assists: 14 }),
    player('一只会飞的咸鱼', { floor: 5, isFriend: true, damage: 26780, damageTaken: 21050, goldEarned: 12900, kills: 12, deaths: 7, assists: 16 }),
    player('Kestrel', { floor: 4, isFriend: true, damage: 22110, damageTaken: 14320, goldEarned: 10950, kills: 7, deaths: 5, assists: 19 }),
  ],
  { gameId: 7305, gameMode: 'ARAM', gameDuration: 1108 },
);

/** Four friends and one stranger, floors guessed from positions. */
export const fourFriends: GameResult = game(
  [
    player('暮色疾风', { floor: 1, isFriend: true, isMe: true, damage: 24500, damageTaken: 15200 }),
    player('北境守望者', { floor: 2, isFriend: true, damage: 19800, damageTaken: 30100 }),
    player('路人甲', { floor: 3, damage: 17000, damageTaken: 12000 }),
    player('Lumen', { floor: 4, isFriend: true, damage: 11200, damageTaken: 8900, kills: 1, deaths: 8, assists: 11 }),
    player('Kestrel', { floor: 5, isFriend: true, damage: 21050, damageTaken: 16400 }),
  ],
  { gameId: 7304, gameMode: 'CLASSIC', gameDuration: 1842, hasAccurateFloors: false },
);

/** Two friends, each alone. */
export const twoFriends: GameResult = game(
  [
    player('暮色疾风', { floor: 1, isFriend: true, isMe: true, damage: 28400, damageTaken: 17300 }),
    player('路人乙', { floor: 2, damage: 15000 }),
    player('北境守望者', { floor: 3, isFriend: true, damage: 14100, damageTaken: 22600 }),
  ],
  { gameId: 7302, gameMode: 'URF', gameDuration: 959 },
);

/** Only the user is flagged: not a red-envelope game. */
export const aloneGame: GameResult = game(
  [player('暮色疾风', { isFriend: true, isMe: true }), player('路人丙', { floor: 2 })],
  { gameId: 7303, gameMode: 'CHERRY', gameDuration: 845 },
);

export const XSS_NAME = '<img src=x onerror="window.__xss=1">';
export const LONG_NAME = '这是一个非常非常非常非常长的召唤师名字用来测试省略号显示效果';

/** Hostile and overlong names must show as plain text, cut with an ellipsis. */
export const hostileNames: GameResult = game(
  [
    player(XSS_NAME, { floor: 1, isFriend: true, isMe: true, damage: 30000 }),
    player(LONG_NAME, { floor: 2, isFriend: true, damage: 20000 }),
  ],
  { gameId: 7306, gameMode: '<b>MODE</b>' },
);

export function matchList(now: number): MatchSummary[] {
  const h = 3600000;
  return [
    { gameId: 7305, gameMode: 'ARAM', gameDuration: 1108, timestamp: now - 2 * h, championId: 161, queueId: 450 },
    { gameId: 7304, gameMode: 'CLASSIC', gameDuration: 1842, timestamp: now - 26 * h, championId: 22, queueId: 490 },
    { gameId: 7302, gameMode: 'URF', gameDuration: 959, timestamp: now - 3 * 24 * h, championId: 51, queueId: 900 },
    { gameId: 7303, gameMode: 'CHERRY', gameDuration: 845, timestamp: now - 12 * 24 * h, championId: 99, queueId: 1750 },
    { gameId: 7306, gameMode: 'NEXUSBLITZ', gameDuration: 601, timestamp: now - 20 * 24 * h, championId: 12 },
  ];
}

export const gamesById: Record<number, GameResult> = {
  7302: twoFriends,
  7303: aloneGame,
  7304: fourFriends,
  7305: fiveFriends,
  7306: hostileNames,
};

/** The history file's games for the ledger: the sample games at the list's times. */
export function storedGames(now: number): GameResult[] {
  return matchList(now).map((m) => ({
    ...gamesById[m.gameId]!,
    gameId: m.gameId,
    timestamp: m.timestamp,
    ...(m.queueId !== undefined ? { queueId: m.queueId } : {}),
  }));
}

/** The client's queue table as get_queue_names sends it: [id, name, gameMode]. 1300 names no sample game. */
export const QUEUE_TABLE: [number, string, string][] = [
  [450, '极地大乱斗', 'ARAM'],
  [490, '快速匹配', 'CLASSIC'],
  [900, '无限火力', 'URF'],
  [1300, '极限闪击', 'NEXUSBLITZ'],
  [1750, '斗魂竞技场 三人组', 'CHERRY'],
];
