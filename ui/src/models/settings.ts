// The choices the user makes, kept in the web view's local storage: the rule a
// game is settled under, the four-friend mode and the red envelope's amount
// (the stake each payer puts in, in fen). The settings model is
// their one owner; the pages read and change them only through it, and the
// controller settles new games under its state.

import { MAX_STAKE_FEN } from '../money';
import { ruleById, type FourPlayerMode } from '../rules';
import { Store } from './store';

export const RULE_KEY = 'ruleId';
export const MODE_KEY = '4pMode';
export const STAKE_KEY = 'stakeFen';

export interface SettingsStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface Settings {
  ruleId: string;
  fourPlayerMode: FourPlayerMode;
  /** Fen per payer; 0 counts who paid and no money. */
  stake: number;
}

/** Storage may be missing or refuse access; the page then runs with defaults. */
export function defaultStore(): SettingsStore | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function read(store: SettingsStore | null, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function loadSettings(store: SettingsStore | null): Settings {
  return {
    ruleId: ruleById(read(store, RULE_KEY)).id,
    fourPlayerMode: read(store, MODE_KEY) === 'solo' ? 'solo' : 'team',
    stake: storedStake(read(store, STAKE_KEY)),
  };
}

/** Only a whole number of fen the setting could have written; anything else is count-only. */
function storedStake(text: string | null): number {
  if (text === null || !/^\d{1,9}$/.test(text)) return 0;
  const fen = Number(text);
  return fen <= MAX_STAKE_FEN ? fen : 0;
}

export function saveSetting(store: SettingsStore | null, key: typeof RULE_KEY | typeof MODE_KEY | typeof STAKE_KEY, value: string): void {
  try {
    store?.setItem(key, value);
  } catch {
    // A full or locked storage only means the choice is not remembered.
  }
}

export class SettingsModel extends Store<Settings> {
  constructor(private readonly storage: SettingsStore | null) {
    super(loadSettings(storage));
  }

  selectRule(id: string): void {
    const ruleId = ruleById(id).id;
    this.setChanged({ ruleId });
    saveSetting(this.storage, RULE_KEY, ruleId);
  }

  selectMode(fourPlayerMode: FourPlayerMode): void {
    this.setChanged({ fourPlayerMode });
    saveSetting(this.storage, MODE_KEY, fourPlayerMode);
  }

  /** Games settled from now on carry this stake; those settled before keep theirs. */
  setStake(fen: number): void {
    if (!Number.isSafeInteger(fen) || fen < 0 || fen > MAX_STAKE_FEN) return;
    this.setChanged({ stake: fen });
    saveSetting(this.storage, STAKE_KEY, String(fen));
  }
}
