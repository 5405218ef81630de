// The transport: the only module that talks to the host. The UI calls commands through
// the typed functions of ./commands; tests replace this module with vi.mock.

import type { CommandName, HostEvent, HostEventName, HostEvents } from './protocol';

/**
 * A failed call: the host's exact text and a stable code beside it, such as `not_found`,
 * `stale_base`, `changed_on_disk` or `not_regular_file` (the host's error_code_name).
 */
export interface HostFailure {
  error: string;
  code: string;
}

interface ZentGlobal {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  invokeCoded(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __ZENT__?: ZentGlobal;
  }
}

function host(): ZentGlobal {
  const zent = window.__ZENT__;
  if (!zent) throw 'The host bridge is not available';
  return zent;
}

/** Calls a host command. Resolves with its reply; rejects with the error text. */
export function invoke<T>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return host().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Calls a host command. Resolves with its reply; rejects with a HostFailure when the host
 * answers with one (a text when the call never reached it). */
export function invokeCoded<T>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return host().invokeCoded(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to a host event; resolves with a function that unsubscribes. */
export function listen<E extends HostEventName>(
  event: E,
  handler: (e: HostEvent<HostEvents[E]>) => void,
): Promise<() => void> {
  try {
    return host().listen(event, handler as (e: HostEvent) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The asset:// URL under which the host serves a file of the media folder. */
export function convertFileSrc(path: string): string {
  return 'asset://localhost/' + encodeURIComponent(path);
}
