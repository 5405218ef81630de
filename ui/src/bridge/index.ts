// The only module that talks to the host. The UI calls commands through the typed
// functions of ./commands; tests replace this module with vi.mock.

import type { CommandName, ConflictCopies, FileChanged } from './commands';

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface DragDropPayload {
  paths: string[];
  position: { x: number; y: number };
}

/** The events the host emits, with their payloads. */
export interface HostEvents {
  /** The id of the chosen menu item. */
  menu: string;
  'drag-enter': DragDropPayload;
  /** Carries no paths. */
  'drag-leave': DragDropPayload;
  'drag-drop': DragDropPayload;
  /** The note changed on disk through another program. */
  'file-changed': FileChanged;
  /** The sync tools' conflicting copies beside the note are now these. */
  'conflict-copies': ConflictCopies;
  /** What went wrong recording a version in the note's history; sent once per run. */
  'history-error': string;
  /** Nobody has touched the window for a while: the caret may rest. */
  'caret-rest': null;
  /** A key, click or focus reached the window: the caret is needed again. */
  'caret-wake': null;
}

export type HostEventName = keyof HostEvents;

interface ZentGlobal {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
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

/** The user's Documents folder. */
export function documentDir(): Promise<string> {
  return invoke<string>('shell:path.document_dir');
}

/** Joins path segments with the platform's separator. */
export function join(...parts: string[]): Promise<string> {
  return invoke<string>('shell:path.join', { parts });
}
