import { invoke } from '../bridge';
import { LINE_HEIGHT, countLineFeeds, countLines, getEditorText } from '../editor/geometry';
import { changeTrackingOf, type ChangeTracking } from '../editor/noteEditor';
import type { NoteEditor } from '../editor/types';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import type { Plugin, PluginContext } from './types';

const SAVE_FAILED = 'Save failed';
// The host's answer when it no longer holds the text that a save's changes were made
// against; the save then sends the whole text.
export const UNKNOWN_BASE = 'The text these changes were made against is not the last one saved';

/** A name for this page's saved texts that no other page of the app uses. */
function sessionName(): string {
  const bytes = new Uint8Array(9);
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * Runs at once after a quiet spell, then at most once per `wait` ms; the last call of a
 * burst always runs, with its arguments, at the earliest `wait` ms after the previous run.
 * `flush` cancels any pending run and runs now.
 */
export function throttleWithFinal<A extends unknown[]>(
  fn: (...args: A) => unknown,
  wait: number,
): ((...args: A) => void) & { flush: (...args: A) => void } {
  let lastRun = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = (args: A) => {
    lastRun = Date.now();
    void fn(...args);
  };
  const throttled = (...args: A) => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    const elapsed = Date.now() - lastRun;
    if (elapsed >= wait) {
      run(args);
    } else {
      timer = setTimeout(() => {
        timer = undefined;
        run(args);
      }, wait - elapsed);
    }
  };
  throttled.flush = (...args: A) => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    run(args);
  };
  return throttled;
}

type SaveOutcome = 'saved' | 'unchanged' | 'failed' | 'off';

/** Saves the note and the caret after edits, clicks and key releases; puts the caret back at start. */
export class CursorPositionPlugin implements Plugin {
  name = 'cursor-position';
  description = 'Saves and restores cursor position';

  _editor: NoteEditor | null = null;
  _context: PluginContext | null = null;
  readonly _throttledSaveAll = throttleWithFinal(() => this.saveAll(), 500);

  // Every change of the text arrives as an "input" event, so a counter of them tells
  // cheaply whether the text differs from what the last successful save wrote.
  private revision = 0;
  private savedRevision = 0;
  private lineCountRevision = -1;
  private lineCount = 0;
  private autosaved = false;
  // At most one update_file in flight; saves asked for meanwhile wait here as one.
  private sending = false;
  private queued: { promise: Promise<SaveOutcome>; resolve: (o: SaveOutcome) => void } | null = null;
  // What a failed save put into the top bar, so that a later success clears only that.
  private shownFailure: { error: unknown } | null = null;
  // The text the host holds from our last successful save, by its mark in the editor and
  // the name the host knows it by: the next save sends only the changes since.
  private savedMark: object | null = null;
  private savedName = '';
  private readonly session = sessionName();
  private saves = 0;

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
    // The line count is shown only in the inspector; counting the lines of a note of many
    // megabytes on every save costs more than the rest of the save's own work.
    context.watch(
      () => config.inspectorEnabled,
      (shown) => {
        // The count is that of an autosave: before the first one there is none to show.
        if (shown && this.autosaved) status.setLineCount(this.currentLineCount(editor));
      },
      { immediate: true },
    );
    // Counted before saving, so a save always sees its own input.
    editor.on('input', () => {
      this.revision++;
      this._throttledSaveAll();
    });
    editor.on('mouseup', () => this._throttledSaveAll());
    editor.on('keyup', () => this._throttledSaveAll());
    // Quitting must not wait for the throttle: the timer would never fire. A window that
    // is destroyed rather than closed skips before-unload but still hides the page.
    window.addEventListener('beforeunload', () => this._throttledSaveAll.flush());
    window.addEventListener('pagehide', () => this._throttledSaveAll.flush());
  }

  async saveAll(): Promise<void> {
    const editor = this._editor;
    if (!editor) return;
    // Let the action that set this save off finish first: a dated page places the caret
    // after its synthetic input event.
    await Promise.resolve();
    const status = useStatusStore();
    this.autosaved = true;
    if (useConfigStore().inspectorEnabled) status.setLineCount(this.currentLineCount(editor));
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

  /**
   * Sends the newest text with update_file, unless it is already on disk. Resolves once
   * the text as it stands now has landed (or failed); a save asked for while another is
   * in flight is sent after its reply, carrying the text of that moment.
   */
  saveNotes(): Promise<SaveOutcome> {
    if (!this.sending) return this.send();
    if (!this.queued) {
      let resolve!: (o: SaveOutcome) => void;
      const promise = new Promise<SaveOutcome>((r) => (resolve = r));
      this.queued = { promise, resolve };
    }
    return this.queued.promise;
  }

  private async send(): Promise<SaveOutcome> {
    const editor = this._editor;
    const status = useStatusStore();
    if (!editor || !status.notesWritable) return 'off';
    if (this.revision === this.savedRevision) return 'unchanged';
    this.sending = true;
    const revision = this.revision;
    let outcome: SaveOutcome;
    try {
      await this.sendText(editor, useConfigStore().filename);
      this.savedRevision = revision;
      this.clearShownFailure();
      outcome = 'saved';
    } catch (error) {
      // Shown, so nobody types on for an hour into a note that no longer saves. The
      // file is not re-created: the next edit tries again.
      console.error('Save failed:', error);
      status.setError(error);
      status.setSaveStatus(SAVE_FAILED);
      this.shownFailure = { error };
      outcome = 'failed';
    } finally {
      this.sending = false;
    }
    const next = this.queued;
    if (next) {
      this.queued = null;
      void this.send().then(next.resolve);
    }
    return outcome;
  }

  /**
   * One update_file with the text as it stands: only the changes since the last save when
   * the editor can tell them, else (or when the host no longer holds that text) the whole.
   */
  private async sendText(editor: NoteEditor, filename: string): Promise<void> {
    const tracking = changeTrackingOf(editor);
    if (!tracking) {
      await invoke('update_file', { filename, content: getEditorText(editor) });
      return;
    }
    const changes = this.savedMark ? tracking.changesSince(this.savedMark) : null;
    if (changes) {
      try {
        await this.sendNamed(tracking, { filename, base: this.savedName, changes });
        return;
      } catch (error) {
        if (error !== UNKNOWN_BASE) throw error;
      }
    }
    await this.sendNamed(tracking, { filename, content: getEditorText(editor) });
  }

  /** Sends the text under a new name, marked before the call; both are kept once it is saved. */
  private async sendNamed(tracking: ChangeTracking, args: Record<string, unknown>): Promise<void> {
    const name = this.nextName();
    const mark = tracking.markText();
    await invoke('update_file', { ...args, revision: name });
    this.savedMark = mark;
    this.savedName = name;
  }

  private nextName(): string {
    return `${this.session}-${++this.saves}`;
  }

  private clearShownFailure(): void {
    if (!this.shownFailure) return;
    const status = useStatusStore();
    if (status.error === this.shownFailure.error) status.setError('');
    if (status.saveStatus === SAVE_FAILED) status.setSaveStatus('');
    this.shownFailure = null;
  }

  private currentLineCount(editor: NoteEditor): number {
    if (this.lineCountRevision !== this.revision) {
      this.lineCount = countLines(getEditorText(editor));
      this.lineCountRevision = this.revision;
    }
    return this.lineCount;
  }

  restoreCursorPosition(): void {
    const editor = this._editor;
    if (!editor) return;
    const text = getEditorText(editor);
    const match = /^\d+/.exec(localStorage.getItem('cursor') ?? '');
    const stored = match ? Number(match[0]) : 0;
    const offset = Math.min(stored, text.length);
    editor.setCaret(offset);
    editor.focus();
    editor.scrollTop = LINE_HEIGHT * countLineFeeds(text, offset);
    this._context?.emit('cursorChange', offset);
  }
}
