import { vi } from 'vitest';
import { nextTick, watch } from 'vue';
import { invokeCoded, listen } from '../bridge';
import type { HostFailure } from '../bridge';
import type { HostEvent } from '../bridge/protocol';
import type { NoteEditor } from '../editor/types';
import { PluginManager } from '../plugins/PluginManager';
import type { PluginContext } from '../plugins/types';

/** A plugin host around the editor, as the editor page builds it. */
export function pluginHost(editor: NoteEditor | null): { manager: PluginManager; context: PluginContext } {
  const manager = new PluginManager({
    editor,
    content: editor?.getText() ?? '',
    nextTick,
    watch: watch as PluginContext['watch'],
    register: () => {},
    getLineCount: () => 0,
  });
  return { manager, context: manager.context };
}

/**
 * Records the host-event handlers the plugins subscribe (the test file mocks '../bridge')
 * and returns a function that chooses a menu item as the host would.
 */
export function menuChoices(): (id: string) => void {
  const handlers: Array<(e: HostEvent) => void> = [];
  vi.mocked(listen).mockImplementation(async (event, handler) => {
    if (event === 'menu') handlers.push(handler as (e: HostEvent) => void);
    return () => {};
  });
  return (id) => {
    for (const handler of handlers) handler({ event: 'menu', payload: id });
  };
}

/** A promise with its settle functions, to play a slow host reply. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The texts sent with update_file, in order (the test file mocks '../bridge'). */
export function updateCalls(): string[] {
  return vi
    .mocked(invokeCoded)
    .mock.calls.filter(([cmd]) => cmd === 'update_file')
    .map(([, args]) => (args as { content: string }).content);
}

/** A failure as the host answers a command: its text, and the stable code the UI goes by. */
export function hostFailure(code: string, error: string): HostFailure {
  return { error, code };
}

export const STALE_BASE = hostFailure('stale_base', 'The text these changes were made against is not the last one saved');
export const CHANGED_ON_DISK = hostFailure('changed_on_disk', 'notes.txt changed on disk since it was last read');
export const FILE_NOT_FOUND = hostFailure('not_found', 'File not found');
export const NO_SUCH_FILE = hostFailure('not_found', 'No such file or directory (os error 2)');
