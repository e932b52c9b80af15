// The two choices the user makes, kept in the web view's local storage: the
// rule a game is settled under and the four-friend mode. The settings model is
// their one owner; the pages read and change them only through it, and the
// controller settles new games under its state.

import { ruleById, type FourPlayerMode } from '../rules';
import { Store } from './store';

export const RULE_KEY = 'ruleId';
export const MODE_KEY = '4pMode';

export interface SettingsStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface Settings {
  ruleId: string;
  fourPlayerMode: FourPlayerMode;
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
  };
}

export function saveSetting(store: SettingsStore | null, key: typeof RULE_KEY | typeof MODE_KEY, value: string): void {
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
}
