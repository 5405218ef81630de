// Writes the note to disk: one save in flight at a time, only the changes since the last
// save where the host can take them, and a save that fails shown in the top bar.
import { updateFile } from '../bridge/commands';
import type { MessageReply, UpdateFileArgs } from '../bridge/protocol';
import { errorText, isChangedOnDisk, isMissingFile, isStaleBase } from '../bridge/errors';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import { changeTrackingOf, type ChangeTracking } from './changeTracking';
import { getEditorText } from './geometry';
import { HostText } from './hostText';
import type { NoteEditor } from './types';

const SAVE_FAILED = 'Save failed';

/**
 * How a save ended: written, nothing to write, refused by the host, or saving is off. When
 * changes made outside are followed, a save refused because of one ends as what it found:
 * the note changed on disk by another program (nothing was replaced), or deleted (it is
 * not created again); for the follower to take in or to show.
 */
export type SaveOutcome = 'saved' | 'unchanged' | 'failed' | 'off' | 'changed-on-disk' | 'deleted';

/** The shortest time between two saves, in ms. */
export const SAVE_INTERVAL_MS = 500;
/**
 * The longest: an edit reaches the disk within this, however large the note, so the wait
 * and the save after it together stay within it.
 */
export const MAX_SAVE_INTERVAL_MS = 5000;
// Every save writes and flushes the whole note, so a large note is saved less often: one
// more millisecond between saves per this many characters (5 s at 100 million), less the
// time the slowest of the last saves took. Up to 10 million characters the interval stays
// SAVE_INTERVAL_MS. A save that takes longer than the interval holds the next back until
// it ends (see Autosave.save).
const CHARACTERS_PER_MS = 20_000;

/**
 * Runs at once after a quiet spell, then at most once per `wait` ms; the last call of a
 * burst always runs, with its arguments, at the earliest `wait` ms after the previous run.
 * `flush` cancels any pending run and runs now. A `wait` given as a function is asked
 * again at every call.
 */
export function throttleWithFinal<A extends unknown[]>(
  fn: (...args: A) => unknown,
  waitFor: number | (() => number),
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
    const wait = typeof waitFor === 'function' ? waitFor() : waitFor;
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

/** Saves the editor's text to the note file, in the order the saves were asked for. */
export class Autosave {
  // Every change of the text arrives as an "input" event, so a counter of them tells
  // cheaply whether the text differs from what the last successful save wrote.
  private changes = 0;
  private savedRevision = 0;
  // At most one update_file in flight; saves asked for meanwhile wait here as one.
  private sending = false;
  private queued: { promise: Promise<SaveOutcome>; resolve: (o: SaveOutcome) => void } | null = null;
  // What a failed save put into the top bar, so that a later success clears only that.
  private shownFailure: { error: string } | null = null;
  private inFlight: Promise<unknown> | null = null;
  // Whether changes made outside are followed: a save they refuse then ends as what it found.
  private readonly followed: boolean;
  // How long the last saves that landed took, from sending to the reply, in ms: the
  // longest of them is what the next may take.
  private saveTimes: number[] = [];

  /**
   * Counts the editor's changes from now on; create it before anything that saves on input.
   * `followed`: changes made outside are followed (see SaveOutcome).
   */
  constructor(
    private readonly editor: NoteEditor,
    readonly hostText = new HostText(editor),
    { followed = false }: { followed?: boolean } = {},
  ) {
    editor.on('input', () => this.changes++);
    this.followed = followed;
  }

  /** True while the editor holds edits that are not on disk yet, or a save is under way. */
  hasUnsavedEdits(): boolean {
    return this.sending || this.changes !== this.savedRevision;
  }

  /** Saves what is not saved yet; resolves once no save is in flight or waiting. */
  async settle(): Promise<void> {
    if (this.hasUnsavedEdits()) await this.save();
    await this.idle();
  }

  /**
   * The name the host keeps the editor's text under, as it stands now: the host can then
   * send changes against it instead of whole texts. Null while edits are unsaved, or when
   * the host keeps no copy of this very text.
   */
  savedTextName(): string | null {
    if (this.hasUnsavedEdits()) return null;
    return this.hostText.nameOfText();
  }

  /** Resolves once no save is in flight or waiting. */
  async idle(): Promise<void> {
    while (this.inFlight) await this.inFlight;
  }

  /**
   * The editor's text as it stands is the note on disk at this version: nothing to save.
   * `name`: the host holds this text under it, so later changes can be sent against it.
   */
  inStep(identity: string, name?: string): void {
    this.savedRevision = this.changes;
    this.hostText.inStep(name);
    useStatusStore().setNoteIdentity(identity);
  }

  /**
   * The time to leave between saves: SAVE_INTERVAL_MS, longer for a note of many
   * megabytes, at most MAX_SAVE_INTERVAL_MS less the longest of the last three saves.
   */
  get interval(): number {
    const bySize = Math.round(this.editor.textLength / CHARACTERS_PER_MS);
    const saveMs = Math.max(0, ...this.saveTimes);
    return Math.max(SAVE_INTERVAL_MS, Math.min(bySize, MAX_SAVE_INTERVAL_MS - saveMs));
  }

  /** Goes up with every change of the text. */
  get revision(): number {
    return this.changes;
  }

  /**
   * Sends the newest text with update_file, unless it is already on disk. Resolves once
   * the text as it stands now has landed (or failed); a save asked for while another is
   * in flight is sent after its reply, carrying the text of that moment.
   */
  save(): Promise<SaveOutcome> {
    if (!this.sending) {
      const sent = this.send();
      const tracked = sent.finally(() => {
        if (this.inFlight === tracked) this.inFlight = null;
      });
      this.inFlight = tracked;
      return sent;
    }
    if (!this.queued) {
      let resolve!: (o: SaveOutcome) => void;
      const promise = new Promise<SaveOutcome>((r) => (resolve = r));
      this.queued = { promise, resolve };
      return promise;
    }
    // What the waiting save finds outside is for the first who asked to act on, once.
    return this.queued.promise.then((outcome) => (outcome === 'changed-on-disk' || outcome === 'deleted' ? 'failed' : outcome));
  }

  private async send(): Promise<SaveOutcome> {
    const status = useStatusStore();
    if (!status.notesWritable) return 'off';
    if (this.changes === this.savedRevision) return 'unchanged';
    this.sending = true;
    const revision = this.changes;
    let outcome: SaveOutcome;
    try {
      const started = Date.now();
      await this.sendText(useConfigStore().filename);
      this.saveTimes = [...this.saveTimes.slice(-2), Date.now() - started];
      this.savedRevision = revision;
      this.clearShownFailure();
      outcome = 'saved';
    } catch (error) {
      outcome = 'failed';
      if (isChangedOnDisk(error) && this.followed) {
        // Nothing was replaced; the other program's change is merged in, then saved.
        outcome = 'changed-on-disk';
      } else if (isMissingFile(error) && this.followed) {
        // Not recreated: the edits wait in the editor until the note is back.
        outcome = 'deleted';
      } else {
        // Shown, so nobody types on for an hour into a note that no longer saves. The
        // file is not re-created: the next edit tries again.
        console.error('Save failed:', error);
        status.setError(error);
        status.setSaveStatus(SAVE_FAILED);
        this.shownFailure = { error: errorText(error) };
      }
    } finally {
      this.sending = false;
    }
    if (outcome === 'changed-on-disk') {
      // A waiting save would be refused the same way: the merge saves everything.
      this.queued?.resolve('failed');
      this.queued = null;
      return outcome;
    }
    return this.sendQueued(outcome);
  }

  private sendQueued(outcome: SaveOutcome): SaveOutcome {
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
  private async sendText(filename: string): Promise<void> {
    const editor = this.editor;
    const tracking = changeTrackingOf(editor);
    if (!tracking) {
      const content = editor.snapshot();
      const reply = await updateFile({ filename, content: content.toString(), ...this.version() });
      this.hostText.savedWhole(content);
      this.landed(reply);
      return;
    }
    const since = this.hostText.changesSinceSaved();
    if (since) {
      try {
        await this.sendNamed(tracking, { filename, ...since });
        return;
      } catch (error) {
        // The host no longer holds that text: the whole text goes instead.
        if (!isStaleBase(error)) throw error;
      }
    }
    await this.sendNamed(tracking, { filename, content: getEditorText(editor) });
  }

  /** Sends the text under a new name, marked before the call; both are kept once it is saved. */
  private async sendNamed(tracking: ChangeTracking, args: UpdateFileArgs): Promise<void> {
    const name = this.hostText.newName();
    const mark = tracking.markText();
    const content = this.editor.snapshot();
    const reply = await updateFile({ ...args, revision: name, ...this.version() });
    this.hostText.savedAs(mark, name, content);
    this.landed(reply);
  }

  /** The version of the note the text was made against: the host replaces no other. */
  private version(): { identity?: string } {
    const identity = useStatusStore().noteIdentity;
    return identity ? { identity } : {};
  }

  private landed(reply: MessageReply): void {
    if (reply.identity) useStatusStore().setNoteIdentity(reply.identity);
  }

  private clearShownFailure(): void {
    if (!this.shownFailure) return;
    const status = useStatusStore();
    if (status.error === this.shownFailure.error) status.setError('');
    if (status.saveStatus === SAVE_FAILED) status.setSaveStatus('');
    this.shownFailure = null;
  }
}
