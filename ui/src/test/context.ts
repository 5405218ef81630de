import { nextTick, watch } from 'vue';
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
