// What kind of failure the native side reported, beside its text. The names
// are the core's own (src/lib/result.hpp); the page chooses what to tell the
// user by kind, never by reading the text.

export const FAILURE_KINDS = [
  'internal',
  'bad_call',
  'client_not_found',
  'client_refused',
  'no_answer',
  'tls',
  'client_error',
  'client_no_data',
  'bad_game_data',
  'history_not_updated',
  'history_unreadable',
  'history_busy',
  'not_in_history',
  'disk_full',
  'no_permission',
  'update_unavailable',
  'update_download',
  'update_signature',
  'update_install',
  'event_socket',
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
