import type { WatchCallback, WatchOptions, WatchSource, WatchStopHandle } from 'vue';
import type { MenuItemConfig } from '../bridge/commands';
import type { NoteEditor } from '../editor/types';

export type { MenuItemConfig };

export type Listener = (payload: unknown) => void;

export interface PluginContext {
  editor: NoteEditor | null;
  content: string | undefined;
  nextTick: (fn?: () => void) => Promise<void>;
  watch: <T>(source: WatchSource<T>, cb: WatchCallback<T>, options?: WatchOptions) => WatchStopHandle;
  register: (shortcut: string, pluginName: string, handler: () => void) => void;
  getLineCount: () => number;
  emit: (name: string, payload?: unknown) => void;
  on: (name: string, listener: Listener) => void;
}

export interface Plugin {
  name: string;
  description: string;
  menuItem?: MenuItemConfig;
  initialize(context: PluginContext): void | Promise<void>;
  perform?(context: PluginContext): void;
}
