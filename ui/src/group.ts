// The group's ledger as the core merges it from every friend's ledger file:
// the games of the period with the settlement the devices agree on, the games
// they settled differently ("结算不一致", counted nowhere), and what could not
// be read. The core sends it in one shape whichever device asks; everything
// here is read from it, checked, and never trusted to be well formed.

import { decodeHistoryGames, type LedgerGame } from './ledger';
import { decodeSettlement } from './settle';
import type { Settlement } from './types';

/** The owner of one ledger file. */
export interface GroupMember {
  name: string;
  puuid: string;
  deviceId: string;
}

/** One device's verdict on a game the devices disagree about. */
export interface DeviceVerdict {
  deviceId: string;
  owner: string;
  /** Who settled it on that device, by display name. */
  by: string;
  rev: number;
  settlement: Settlement;
}

export interface GroupConflict {
  gameId: number;
  timestamp: number;
  verdicts: DeviceVerdict[];
}

export interface GroupNotice {
  file: string;
  text: string;
}

export type SharingState = 'on' | 'off' | 'unreachable';

export interface GroupLedger {
  version: string;
  sharing: { state: SharingState; lastReadAt: number | null };
  members: GroupMember[];
  /** Counted games: those every device that settled them agrees on. */
  games: LedgerGame[];
  /** Games of two members or more that nobody has settled yet. */
  unsettled: number;
  conflicts: GroupConflict[];
  notices: GroupNotice[];
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const int = (v: unknown): number => (Number.isSafeInteger(v) ? (v as number) : 0);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const obj = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

/** Where the group rows carry what get_history_games' rows do not. */
const STATUS = 6;

/**
 * The reply of get_group_ledger. The rows are get_history_games' rows with a
 * status after them; their flag 1 marks the group's members, who stand in for
 * the friends of the user's own ledger. A conflicting game is taken from the
 * conflicts alone, so that no row can count it by mistake.
 */
export function decodeGroupLedger(reply: unknown): GroupLedger {
  const o = obj(reply);
  const rows = list(o.games).filter(Array.isArray) as unknown[][];
  const agreed = rows.filter((r) => r[STATUS] === 'agreed' && decodeSettlement(r[5]) !== null);
  const unsettled = rows.filter((r) => r[STATUS] === 'unsettled').length;
  const sharing = obj(o.sharing);
  const state = sharing.state === 'on' || sharing.state === 'unreachable' ? sharing.state : 'off';
  const lastReadAt = Number.isSafeInteger(sharing.lastReadAt) ? (sharing.lastReadAt as number) : null;
  return {
    version: text(o.version),
    sharing: { state, lastReadAt },
    members: list(o.members).map((m) => {
      const x = obj(m);
      return { name: text(x.name), puuid: text(x.puuid), deviceId: text(x.deviceId) };
    }),
    games: decodeHistoryGames({ stored: agreed.length, games: agreed.map((r) => r.slice(0, STATUS)) }).games,
    unsettled,
    conflicts: list(o.conflicts).flatMap((c) => {
      const x = obj(c);
      const verdicts = list(x.verdicts).flatMap((v): DeviceVerdict[] => {
        const y = obj(v);
        const settlement = decodeSettlement(y.settlement);
        if (!settlement) return [];
        return [{ deviceId: text(y.deviceId), owner: text(y.owner), by: text(y.by), rev: int(y.rev), settlement }];
      });
      return Number.isSafeInteger(x.gameId) ? [{ gameId: x.gameId as number, timestamp: int(x.timestamp), verdicts }] : [];
    }),
    notices: list(o.notices).flatMap((n) => {
      const x = obj(n);
      const t = text(x.text);
      return t === '' ? [] : [{ file: text(x.file), text: t }];
    }),
  };
}

/** The core's answer that nothing in the group's files changed since `version`. */
export const groupUnchanged = (reply: unknown, version: string): boolean =>
  version !== '' && obj(reply).unchanged === true && obj(reply).version === version;

/** The shared folder setting as get_shared_folder and set_shared_folder answer it. */
export interface SharedFolder {
  path: string | null;
  deviceId: string;
}

export function decodeSharedFolder(reply: unknown): SharedFolder {
  const o = obj(reply);
  return { path: typeof o.path === 'string' && o.path !== '' ? o.path : null, deviceId: text(o.deviceId) };
}

/** The user's own name in the group: the member of this device, or '' before the first answer. */
export const ownName = (members: readonly GroupMember[], deviceId: string): string =>
  deviceId === '' ? '' : (members.find((m) => m.deviceId === deviceId)?.name ?? '');
