import type { WatchCallback, WatchOptions, WatchSource, WatchStopHandle } from 'vue';
import type { MenuItemConfig } from '../bridge/protocol';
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
  /** The note's saving, once it runs: lets a plugin ask the host about the saved text. */
  savedText?: SavedText;
}

export interface SavedText {
  /** Saves any unsaved edits; resolves when no save is under way. */
  settle(): Promise<void>;
  /** The host's name for the editor's text as it stands, if the host keeps that very text. */
  savedTextName(): string | null;
}

export interface Plugin {
  name: string;
  description: string;
  menuItem?: MenuItemConfig;
  initialize(context: PluginContext): void | Promise<void>;
  perform?(context: PluginContext): void;
}
