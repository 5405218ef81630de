// Keeps the editor in step with the note when another program (a sync tool, another
// editor, a phone) changes it on disk. With nothing unsaved the editor follows the disk;
// with unsaved edits the host merges both with git's three-way merge and the merge is
// saved at once. Either way it is one undo step, and the caret and the lines in view stay
// on their text. A sync tool's conflicting copy is merged in on its own and then removed.
import { listen } from '../bridge';
import { mergeConflictCopy, mergeFile, removeConflictCopy, watchFile } from '../bridge/commands';
import type { CopyMerge, FileChanged, FollowedFile } from '../bridge/protocol';
import { isChangedOnDisk, isMissingFile, isStaleBase } from '../bridge/errors';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import type { Autosave, SaveOutcome } from './autosave';
import { getEditorText } from './geometry';
import type { HostText } from './hostText';
import type { NoteEditor } from './types';

export const MERGED_TEXT = 'Merged a change made outside zent-2';
export const COPY_MERGED_TEXT = 'Merged a change made on another device';
export const NOTICE_MS = 4000;
/**
 * How long a conflicting copy that another device wrote is left to that device, which
 * merges it at once when it runs; after this it is merged here.
 */
export const COPY_GRACE_MS = 30_000;
// How long a merged copy stays before it is removed.
export const COPY_KEEP_MS = 5_000;
// How soon a copy whose merge could not be saved is tried again.
const COPY_RETRY_MS = 5_000;

export function deletedText(filename: string): string {
  return `${filename} was deleted outside zent-2. Your text stays here and is saved again once the file is back.`;
}

/** True for a save that wrote nothing, whatever it found. */
function failed(outcome: SaveOutcome): boolean {
  return outcome === 'failed' || outcome === 'changed-on-disk' || outcome === 'deleted';
}

// The note followed in this window, if any.
let followed: OutsideChanges | null = null;

/**
 * Resolves once the note on disk is the text the editor shows: a change made outside taken
 * in, unsaved edits saved. Find searches the disk, and must list no line the editor does
 * not hold; a note that could not be loaded has nothing to search.
 */
export async function noteInStep(): Promise<void> {
  const status = useStatusStore();
  if (status.fileLoaded && !status.notesWritable) throw new Error('The note is not loaded: there is nothing to search');
  await followed?.untilInStep();
}

export class OutsideChanges {
  private running: Promise<void> | null = null;
  private again = false;
  private readonly filename = useConfigStore().filename;
  private readonly hostText: HostText;

  /** `autosave` must have been created with changes made outside followed. */
  constructor(
    private readonly editor: NoteEditor,
    private readonly autosave: Autosave,
  ) {
    this.hostText = autosave.hostText;
    followed = this;
  }

  /**
   * Saves as Autosave.save does; a save that found the note changed on disk takes the change
   * in (and saves the merge), one that found it deleted says so.
   */
  async save(): Promise<SaveOutcome> {
    const outcome = await this.autosave.save();
    if (outcome === 'changed-on-disk') void this.follow();
    else if (outcome === 'deleted') useStatusStore().showNotice(deletedText(this.filename), 0);
    return outcome;
  }

  /** Saves what is not saved yet; resolves once no save is in flight or waiting. */
  async settle(): Promise<void> {
    if (this.autosave.hasUnsavedEdits()) await this.save();
    await this.autosave.idle();
  }

  /** Resolves once no change from outside is being taken in and nothing is left unsaved. */
  async untilInStep(): Promise<void> {
    // A few rounds at most: someone typing on would otherwise keep the search waiting.
    for (let round = 0; round < 3; round++) {
      while (this.running) await this.running;
      await this.autosave.idle();
      if (!this.autosave.hasUnsavedEdits()) return;
      if (failed(await this.save())) return;
    }
  }

  /** Starts listening to the host's watch of the note's folder. */
  async start(): Promise<void> {
    await listen('file-changed', (e) => this.onFileChanged(e.payload));
    await listen('conflict-copies', (e) => {
      if (e.payload.filename === this.filename) this.onConflictCopies(e.payload.copies);
    });
    await watchFile(this.filename);
  }

  // Conflicting copies beside the note, by name, with when this page first saw each.
  private readonly copies = new Map<string, { seen: number; timer?: ReturnType<typeof setTimeout> }>();
  // Copies are merged one at a time, each after the one before has been saved.
  private absorbing: Promise<void> = Promise.resolve();

  /** The sync tools' conflicting copies beside the note, as the host's watch lists them. */
  onConflictCopies(copies: string[]): void {
    const status = useStatusStore();
    for (const [copy, entry] of this.copies) {
      if (copies.includes(copy)) continue;
      clearTimeout(entry.timer);
      this.copies.delete(copy);
      status.dropStuckCopy(copy);
    }
    for (const copy of copies) {
      if (this.copies.has(copy)) continue;
      this.copies.set(copy, { seen: Date.now() });
      this.absorbLater(copy, 0);
    }
  }

  private absorbLater(copy: string, ms: number): void {
    const entry = this.copies.get(copy);
    if (!entry) return;
    clearTimeout(entry.timer);
    entry.timer = setTimeout(() => {
      entry.timer = undefined;
      this.absorbing = this.absorbing.then(() => this.absorb(copy)).catch((error) => useStatusStore().setError(error));
    }, Math.max(0, ms));
  }

  /**
   * Merges a conflicting copy into the note as one undoable step, saves it, and removes
   * the copy. A copy another device wrote is left to it for COPY_GRACE_MS first.
   */
  async absorb(copy: string): Promise<void> {
    const entry = this.copies.get(copy);
    const status = useStatusStore();
    if (!entry || !status.notesWritable) return;
    const force = Date.now() - entry.seen >= COPY_GRACE_MS;
    let merged: CopyMerge;
    for (;;) {
      while (this.running) await this.running;
      await this.autosave.idle();
      const revision = this.autosave.revision;
      try {
        merged = await this.mergeCopy(copy, force);
      } catch (error) {
        status.setStuckCopy(copy, String(error));
        return;
      }
      // Typed while the host worked: the edits no longer fit.
      if (this.autosave.revision === revision) break;
    }
    if (merged.waiting) {
      this.absorbLater(copy, entry.seen + COPY_GRACE_MS - Date.now());
      return;
    }
    if (merged.changes.length > 0) {
      this.editor.applyEdits(merged.changes);
      await this.save();
      await this.untilInStep();
      // Not on disk yet (a save failed): the copy stays until it is.
      if (this.autosave.hasUnsavedEdits()) {
        this.absorbLater(copy, COPY_RETRY_MS);
        return;
      }
    }
    if (merged.conflicts > 0) status.setConflicts(status.conflicts + merged.conflicts);
    else if (merged.changes.length > 0) status.showNotice(COPY_MERGED_TEXT, NOTICE_MS);
    // Left a moment, so that a device still fetching the copy has it whole before it goes:
    // a fetch cut short leaves the sync tool's partial file behind.
    const keep = entry.seen + COPY_KEEP_MS - Date.now();
    if (keep > 0) {
      this.absorbLater(copy, keep);
      return;
    }
    try {
      // Only once the note on disk is the version the editor holds, merge included.
      await removeConflictCopy(this.filename, copy, merged.identity, status.noteIdentity ?? '');
    } catch (error) {
      // The copy written again, or the note changed, since: merged again once the note is
      // followed, so that the copy never goes before its lines are in the note on disk.
      if (isChangedOnDisk(error))
        this.absorbLater(copy, COPY_RETRY_MS / 10);
      else if (!isMissingFile(error)) status.setStuckCopy(copy, String(error));
    }
  }

  /** merge_conflict_copy with the editor's side as changes against the text the host holds. */
  private async mergeCopy(copy: string, force: boolean): Promise<CopyMerge> {
    const filename = this.filename;
    const since = this.hostText.changesSinceSaved();
    if (since) {
      try {
        return await mergeConflictCopy({ filename, copy, force, ...since });
      } catch (error) {
        if (!isStaleBase(error)) throw error;
      }
    }
    return mergeConflictCopy({ filename, copy, force, ours: getEditorText(this.editor) });
  }

  onFileChanged(change: FileChanged): void {
    if (change.filename !== this.filename) return;
    const status = useStatusStore();
    if (change.identity === null) {
      // Not recreated behind the user's back: the text stays in the editor.
      status.showNotice(deletedText(this.filename), 0);
      return;
    }
    if (change.identity === status.noteIdentity) return;
    void this.follow();
  }

  /** Takes in the note as it is on disk; a call during one runs once more after it. */
  async follow(): Promise<void> {
    if (this.running) {
      this.again = true;
      return;
    }
    const run = async () => {
      try {
        do {
          this.again = false;
          await this.followOnce();
        } while (this.again);
      } finally {
        this.running = null;
      }
    };
    this.running = run();
    await this.running;
  }

  private async followOnce(): Promise<void> {
    const status = useStatusStore();
    if (!status.notesWritable) return;
    // A save under way first lands (or is refused), so its version is known.
    await this.autosave.idle();
    const unsaved = this.autosave.hasUnsavedEdits();
    const revision = this.autosave.revision;
    // The host keeps the disk's text under this name: the base of the next change form
    // when the editor simply follows it, else of the next merge.
    const name = this.hostText.newName();
    let followed;
    try {
      followed = await this.merge(unsaved, name);
    } catch (error) {
      if (isMissingFile(error)) status.showNotice(deletedText(this.filename), 0);
      else status.setError(error);
      return;
    }
    if (status.notice === deletedText(this.filename)) status.showNotice('', 0);
    // Typed while the host worked: the edits no longer fit, so take the change in again.
    if (this.autosave.revision !== revision) {
      this.again = true;
      return;
    }
    // The edits are made against this version: a save of them must replace it and no other.
    const follows = !unsaved && !followed.merged;
    if (follows) status.setNoteIdentity(followed.identity);
    else {
      this.hostText.tookInByMerge(name);
      status.setNoteIdentity(followed.identity);
    }
    this.editor.applyEdits(followed.changes);
    if (follows) {
      this.autosave.inStep(followed.identity, name);
      return;
    }
    await this.save();
    if (followed.conflicts > 0) status.setConflicts(status.conflicts + followed.conflicts);
    else status.showNotice(followed.merged ? COPY_MERGED_TEXT : MERGED_TEXT, NOTICE_MS);
  }

  /**
   * merge_file with the editor's side as changes against the text the host holds, a few
   * bytes for a long note; the whole text when the host holds another (or none).
   */
  private async merge(unsaved: boolean, revision: string): Promise<FollowedFile> {
    const filename = this.filename;
    const named = { revision, ...this.hostText.mergeBase() };
    const since = this.hostText.changesSinceBase();
    if (since && (unsaved || since.changes.length === 0)) {
      try {
        return await mergeFile({ filename, ...since, ...named });
      } catch (error) {
        if (!isStaleBase(error)) throw error;
      }
    }
    const ours = getEditorText(this.editor);
    return mergeFile(unsaved ? { filename, ours, base: this.hostText.baseText(), ...named } : { filename, ours, ...named });
  }
}
