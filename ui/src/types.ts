// Records exactly as the core sends them (JSON objects, lowerCamelCase keys).

export interface PlayerData {
  summonerName: string;
  championId: number;
  damage: number;
  damageTaken: number;
  goldEarned: number;
  kills: number;
  deaths: number;
  assists: number;
  floor: number;
  isFriend: boolean;
  isMe: boolean;
}

export interface GameResult {
  gameId: number;
  gameMode: string;
  gameDuration: number;
  timestamp: number;
  players: PlayerData[];
  hasAccurateFloors: boolean;
  /** The verdict stored with the record; absent while the game is unsettled. */
  settlement?: Settlement;
  /** The client's queue the game was played in; absent in older records. */
  queueId?: number;
  /** Only in get_damage_ranking's reply, and only when the game could not be
   *  stored in the history file: why, in the user's words (e.g. "磁盘空间已满"). */
  historyError?: string;
  /** Beside historyError: the kind of that failure (ui/src/failure.ts names them). */
  historyErrorKind?: string;
}

/**
 * Who pays in a game, decided once when it was recorded: the rule and the
 * four-friend mode of that moment, the losing group's names (empty when it was
 * not a red-envelope game), the groups with their scores in display order,
 * when the core stored it (epoch ms), and what each payer put in: the red
 * envelope's amount of that moment in fen (0: the game counts, no money).
 */
export interface Settlement {
  rule: string;
  mode: 'team' | 'solo';
  payers: string[];
  groups: [string, number][];
  settledAt: number;
  /** The red envelope in fen, fixed with the verdict; 0 (or absent, before stakes) counts only. */
  stake: number;
}

export interface MatchSummary {
  gameId: number;
  gameMode: string;
  gameDuration: number;
  timestamp: number;
  championId: number;
  queueId?: number;
}

export type PageName = 'status' | 'result' | 'history' | 'settings' | 'ledger';

/** A one-shot timer; the page's own setTimeout/clearTimeout by default. */
export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const browserTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Turns anything thrown or rejected into the plain text the user sees. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e !== null && typeof e === 'object' && 'message' in e) {
    const m = (e as { message: unknown }).message;
    if (typeof m === 'string') return m;
  }
  return String(e);
}

/** The project's address (packaging/release.json): the About line's link. */
export const PROJECT_URL: string = __TALLYFOX_PROJECT_URL__;
/** The same address as people write it, for text and the pictures' footer. */
export const SITE_ADDRESS = PROJECT_URL.replace(/^https:\/\//, '').replace(/\/$/, '');
