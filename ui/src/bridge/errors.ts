// The host's failures the UI tells apart, in one place, by their stable codes: the texts
// are for people and may be reworded. Kept out of the transport, which tests mock.

import type { HostFailure } from './index';

/** A failed command: the host's text (what String() and the top bar show) and its code. */
export class HostError extends Error {
  readonly code: string;

  constructor(text: string, code: string) {
    super(text);
    this.name = 'HostError';
    this.code = code;
  }

  override toString(): string {
    return this.message;
  }
}

function isHostFailure(value: unknown): value is HostFailure {
  return value !== null && typeof value === 'object' && 'error' in value && 'code' in value;
}

/** What a command call rejects with: a HostError when the host answered, else as it came. */
export function hostError(reason: unknown): unknown {
  return isHostFailure(reason) ? new HostError(String(reason.error), String(reason.code)) : reason;
}

/** The failure's text, as people read it. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

function hasCode(error: unknown, code: string): boolean {
  return error instanceof HostError && error.code === code;
}

/** True when the host no longer holds the text that the changes were made against. */
export function isStaleBase(error: unknown): boolean {
  return hasCode(error, 'stale_base');
}

/**
 * True when a file is no longer the version the request was made against: a save refused
 * because another program replaced the note, or a conflicting copy written again after
 * it was merged.
 */
export function isChangedOnDisk(error: unknown): boolean {
  return hasCode(error, 'changed_on_disk');
}

/** True for a file that is not there, read or saved: update_file never creates it. */
export function isMissingFile(error: unknown): boolean {
  return hasCode(error, 'not_found');
}
