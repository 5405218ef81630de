// The note's saving, owned by the editor page: the autosave, run after edits, clicks and
// key releases, and the following of changes that other programs make to the note.
import { watch } from 'vue';
import { listen } from '../bridge';
import type { EventBus } from '../plugins/bus';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import { nextPaint } from './afterPaint';
import { Autosave, SAVE_INTERVAL_MS, throttleWithFinal, type SaveOutcome } from './autosave';
import { HostText } from './hostText';
import { OutsideChanges } from './outsideChanges';
import type { NoteEditor } from './types';

/** What the plugins may ask of the note's saving. */
export interface SavedText {
  /** Saves any unsaved edits; resolves when no save is under way. */
  settle(): Promise<void>;
  /** The host's name for the editor's text as it stands, if the host keeps that very text. */
  savedTextName(): string | null;
}

/**
 * Saves the note after edits, clicks and key releases, at most once per the autosave's
 * interval and at once when the window closes. Each save first emits "autosave" on the
 * bus, so that what is kept beside the note (the caret) is stored with it. A note that was
 * loaded is followed when other programs change it.
 */
export class NoteSaving {
  readonly autosave: Autosave;
  /** The following of changes made outside; none for a note that could not be loaded. */
  readonly outside: OutsideChanges | null;
  readonly throttledSaveAll = throttleWithFinal(
    (now?: boolean) => this.saveAll(now),
    () => this.autosave?.interval ?? SAVE_INTERVAL_MS,
  );
  readonly savedText: SavedText;
  private autosaved = false;

  /** Create it before anything else listens to the editor's input, and once the note is loaded. */
  constructor(
    private readonly editor: NoteEditor,
    private readonly bus: Pick<EventBus, 'emit'>,
  ) {
    const status = useStatusStore();
    const config = useConfigStore();
    // Created before the listeners below, so a save always sees its own input. A note that
    // could not be loaded is not followed: nothing of it is shown.
    const followed = status.notesWritable;
    const autosave = new Autosave(editor, new HostText(editor), { followed });
    this.autosave = autosave;
    const outside = followed ? new OutsideChanges(editor, autosave) : null;
    this.outside = outside;
    this.savedText = {
      settle: () => (outside ? outside.settle() : autosave.settle()),
      savedTextName: () => autosave.savedTextName(),
    };
    // The line count is shown only in the inspector.
    watch(
      () => config.inspectorEnabled,
      (shown) => {
        // The count is that of an autosave: before the first one there is none to show.
        if (shown && this.autosaved) status.setLineCount(editor.lineCount);
      },
      { immediate: true },
    );
    editor.on('input', () => this.throttledSaveAll());
    editor.on('mouseup', () => this.throttledSaveAll());
    editor.on('keyup', () => this.throttledSaveAll());
    // Quitting waits neither for the throttle nor for a frame: neither would come. A window
    // that is destroyed rather than closed skips before-unload but still hides the page.
    window.addEventListener('beforeunload', () => this.throttledSaveAll.flush(true));
    window.addEventListener('pagehide', () => this.throttledSaveAll.flush(true));
    // A window that only hides (closed while the app runs in the background) saves too.
    listen('window-hidden', () => this.throttledSaveAll.flush(true)).catch((error) =>
      console.error('Listening for window-hidden failed:', error),
    );
  }

  /** Starts following the note's changes made outside, if it is followed. */
  startFollowing(): void {
    this.outside?.start().catch((error) => console.error('Watching the note failed:', error));
  }

  /**
   * Saves what goes beside the note, then the note. Starts once the frame of the key or
   * click that set it off is on screen, as writing the caret to local storage and sending
   * the save would hold that frame back; `now` (a closing window, which paints no more)
   * starts it at once.
   */
  async saveAll(now = false): Promise<void> {
    const editor = this.editor;
    // Either way the action that set this save off finishes first: a dated page places the
    // caret after its synthetic input event.
    await (now ? Promise.resolve() : nextPaint());
    const status = useStatusStore();
    this.autosaved = true;
    if (useConfigStore().inspectorEnabled) status.setLineCount(editor.lineCount);
    // A note that failed to load must never be written over, and neither its caret.
    if (!status.notesWritable) return;
    const t0 = performance.now();
    this.bus.emit('autosave');
    const outcome = await this.saveNotes();
    if (outcome === 'saved') status.updateStat('saveAll', performance.now() - t0);
  }

  /** Sends the text to the host, unless it is already on disk; see Autosave.save. */
  saveNotes(): Promise<SaveOutcome> {
    return this.outside ? this.outside.save() : this.autosave.save();
  }
}
