import { nextPaint } from '../editor/afterPaint';
import { Autosave, SAVE_INTERVAL_MS, throttleWithFinal, type SaveOutcome } from '../editor/autosave';
import { LINE_HEIGHT, countLineFeeds, getEditorText } from '../editor/geometry';
import { toCharBoundary } from '../editor/noteEditor';
import type { NoteEditor } from '../editor/types';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import type { Plugin, PluginContext } from './types';

/** Saves the note and the caret after edits, clicks and key releases; puts the caret back at start. */
export class CursorPositionPlugin implements Plugin {
  name = 'cursor-position';
  description = 'Saves and restores cursor position';

  _editor: NoteEditor | null = null;
  _context: PluginContext | null = null;
  readonly _throttledSaveAll = throttleWithFinal(
    (now?: boolean) => this.saveAll(now),
    () => this._autosave?.interval ?? SAVE_INTERVAL_MS,
  );
  _autosave: Autosave | null = null;

  private autosaved = false;

  initialize(context: PluginContext): void {
    this._editor = context.editor;
    this._context = context;
    const status = useStatusStore();
    const config = useConfigStore();
    context.watch(
      () => status.fileLoaded,
      () => this.restoreCursorPosition(),
      { immediate: true },
    );
    const editor = this._editor;
    if (!editor) return;
    // Created before the listeners below, so a save always sees its own input.
    const autosave = new Autosave(editor);
    this._autosave = autosave;
    // The line count is shown only in the inspector.
    context.watch(
      () => config.inspectorEnabled,
      (shown) => {
        // The count is that of an autosave: before the first one there is none to show.
        if (shown && this.autosaved) status.setLineCount(editor.lineCount);
      },
      { immediate: true },
    );
    editor.on('input', () => this._throttledSaveAll());
    editor.on('mouseup', () => this._throttledSaveAll());
    editor.on('keyup', () => this._throttledSaveAll());
    // Quitting waits neither for the throttle nor for a frame: neither would come. A window
    // that is destroyed rather than closed skips before-unload but still hides the page.
    window.addEventListener('beforeunload', () => this._throttledSaveAll.flush(true));
    window.addEventListener('pagehide', () => this._throttledSaveAll.flush(true));
  }

  /**
   * Saves the caret and the note. Starts once the frame of the key or click that set it
   * off is on screen, as writing the caret to local storage and sending the save would
   * hold that frame back; `now` (a closing window, which paints no more) starts it at once.
   */
  async saveAll(now = false): Promise<void> {
    const editor = this._editor;
    const autosave = this._autosave;
    if (!editor || !autosave) return;
    // Either way the action that set this save off finishes first: a dated page places the
    // caret after its synthetic input event.
    await (now ? Promise.resolve() : nextPaint());
    const status = useStatusStore();
    this.autosaved = true;
    if (useConfigStore().inspectorEnabled) status.setLineCount(editor.lineCount);
    // A note that failed to load must never be written over, and neither its caret.
    if (!status.notesWritable) return;
    const t0 = performance.now();
    await this.saveCursorPosition();
    const outcome = await this.saveNotes();
    if (outcome === 'saved') status.updateStat('saveAll', performance.now() - t0);
  }

  async saveCursorPosition(): Promise<void> {
    const editor = this._editor;
    if (!editor) return;
    const offset = editor.getCaret();
    localStorage.setItem('cursor', String(offset));
    this._context?.emit('cursorChange', offset);
  }

  /** Sends the text to the host, unless it is already on disk; see Autosave.save. */
  saveNotes(): Promise<SaveOutcome> {
    return this._autosave ? this._autosave.save() : Promise.resolve('off');
  }

  restoreCursorPosition(): void {
    const editor = this._editor;
    if (!editor) return;
    const text = getEditorText(editor);
    const match = /^\d+/.exec(localStorage.getItem('cursor') ?? '');
    const stored = match ? Number(match[0]) : 0;
    // The note may have changed since the offset was stored: never half a character.
    const offset = toCharBoundary(text, stored);
    editor.setCaret(offset);
    editor.focus();
    editor.scrollTop = LINE_HEIGHT * countLineFeeds(text, offset);
    this._context?.emit('cursorChange', offset);
  }
}
