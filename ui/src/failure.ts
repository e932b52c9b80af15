// What kind of failure the native side reported, beside its text. The names
// are the core's own (src/lib/result.hpp, compared by a unit test); the page
// chooses what to tell the user by kind, never by reading the text.

export const FAILURE_KINDS = [
  'internal',
  'bad_call',
  'client_not_found',
  'client_refused',
  'no_answer',
  'tls',
  'client_error',
  'client_no_data',
  'game_not_found',
  'bad_answer',
  'bad_connection_info',
  'no_account',
  'no_games',
  'incomplete_game_data',
  'bad_game_data',
  'bad_game_id',
  'history_not_updated',
  'history_unreadable',
  'history_read_failed',
  'history_busy',
  'history_backup_failed',
  'not_in_history',
  'disk_full',
  'no_permission',
  'write_failed',
  'event_socket',
  'update_unavailable',
  'update_feed_invalid',
  'update_busy',
  'update_rejected',
  'update_signature',
  'update_download',
  'update_install',
  'update_installer_start',
  'update_no_target',
  'update_restart',
] as const;

export type FailureKind = (typeof FAILURE_KINDS)[number];

export function isFailureKind(v: unknown): v is FailureKind {
  return typeof v === 'string' && (FAILURE_KINDS as readonly string[]).includes(v);
}

/** A call the native side answered with a failure: its exact text and its kind. */
export class BridgeError extends Error {
  readonly kind: FailureKind | null;

  constructor(message: string, kind: unknown = null) {
    super(message);
    this.name = 'BridgeError';
    // A kind this page does not know yet (a newer core) reads as none.
    this.kind = isFailureKind(kind) ? kind : null;
  }
}

/** The kind of whatever was thrown: null unless the native side named one. */
export function failureKind(e: unknown): FailureKind | null {
  return e instanceof BridgeError ? e.kind : null;
}

/** A failure as the page keeps it: the exact text for the details, the kind for the sentence. */
export interface Failure {
  text: string;
  kind: FailureKind | null;
}

// Depends on nothing else of the page's: the demo's stand-in for the native
// side is bundled with this file alone.
function textOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e !== null && typeof e === 'object' && 'message' in e) {
    const m = (e as { message: unknown }).message;
    if (typeof m === 'string') return m;
  }
  return String(e);
}

/** Whatever a call threw, as a failure. */
export function failureOf(e: unknown): Failure {
  return { text: textOf(e), kind: failureKind(e) };
}

/** A failure the core sent as members of a value ({error, errorKind} of its events and replies). */
export function failureFrom(text: unknown, kind: unknown): Failure | null {
  if (typeof text !== 'string' || text === '') return null;
  return { text, kind: isFailureKind(kind) ? kind : null };
}
