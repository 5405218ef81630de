import type { WatchCallback, WatchOptions, WatchSource, WatchStopHandle } from 'vue';
import type { MenuItemConfig } from '../bridge/protocol';
import type { NoteEditor } from '../editor/types';
import type { SavedText } from '../editor/noteSaving';
import type { EventBus } from './bus';

export type { MenuItemConfig };

export interface PluginContext extends EventBus {
  editor: NoteEditor | null;
  content: string | undefined;
  nextTick: (fn?: () => void) => Promise<void>;
  watch: <T>(source: WatchSource<T>, cb: WatchCallback<T>, options?: WatchOptions) => WatchStopHandle;
  register: (shortcut: string, pluginName: string, handler: () => void) => void;
  getLineCount: () => number;
  /** The note's saving, once it runs: lets a plugin ask the host about the saved text. */
  savedText?: SavedText;
}

export interface Plugin {
  name: string;
  description: string;
  menuItem?: MenuItemConfig;
  /** Several items, for a plugin that fills a menu of its own. */
  menuItems?: MenuItemConfig[];
  initialize(context: PluginContext): void | Promise<void>;
  perform?(context: PluginContext): void;
}
