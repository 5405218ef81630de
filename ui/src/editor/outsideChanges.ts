// Keeps the editor in step with the note when another program (a sync tool, another
// editor, a phone) changes it on disk. With nothing unsaved the editor follows the disk;
// with unsaved edits the host merges both with git's three-way merge and the merge is
// saved at once. Either way it is one undo step, and the caret and the lines in view stay
// on their text.
import { listen } from '../bridge';
import {
  mergeConflictCopy,
  mergeFile,
  setConflictCopyAside,
  watchFile,
  type FileChanged,
  type FollowedFile,
} from '../bridge/commands';
import { isMissingFile } from '../bridge/errors';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import { UNKNOWN_BASE, type Autosave } from './autosave';
import { getEditorText } from './geometry';
import type { NoteEditor } from './types';

export const MERGED_TEXT = 'Merged a change made outside zent-2';
export const NOTICE_MS = 4000;

/** The host's answer to a save made against a version another program has replaced. */
export function changedOnDiskText(filename: string): string {
  return `${filename} changed on disk since it was last read`;
}

export function copyMergedText(copy: string): string {
  return `Merged ${copy} into the note; the copy is kept as ${copy}.merged`;
}

export function deletedText(filename: string): string {
  return `${filename} was deleted outside zent-2. Your text stays here and is saved again once the file is back.`;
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

  constructor(
    private readonly editor: NoteEditor,
    private readonly autosave: Autosave,
  ) {
    autosave.onChangedOnDisk = () => void this.follow();
    autosave.onNoteDeleted = () => useStatusStore().showNotice(deletedText(this.filename), 0);
    useStatusStore().setCopyMerger((copy) => this.mergeCopy(copy));
    followed = this;
  }

  /** Resolves once no change from outside is being taken in and nothing is left unsaved. */
  async untilInStep(): Promise<void> {
    // A few rounds at most: someone typing on would otherwise keep the search waiting.
    for (let round = 0; round < 3; round++) {
      while (this.running) await this.running;
      await this.autosave.idle();
      if (!this.autosave.hasUnsavedEdits()) return;
      if ((await this.autosave.save()) === 'failed') return;
    }
  }

  /** Starts listening to the host's watch of the note's folder. */
  async start(): Promise<void> {
    await listen('file-changed', (e) => this.onFileChanged(e.payload));
    await listen('conflict-copies', (e) => {
      if (e.payload.filename === this.filename) useStatusStore().setConflictCopies(e.payload.copies);
    });
    await watchFile(this.filename);
  }

  /**
   * Adds to the note what only a sync tool's conflicting copy holds, saves, and then sets
   * the copy aside as "<name>.merged". Nothing of the note is removed.
   */
  async mergeCopy(copy: string): Promise<void> {
    const status = useStatusStore();
    for (;;) {
      await this.autosave.idle();
      const revision = this.autosave.revision;
      let edits;
      try {
        edits = await mergeConflictCopy(this.filename, copy, getEditorText(this.editor));
      } catch (error) {
        status.setError(error);
        return;
      }
      // Typed while the host worked: the edits no longer fit.
      if (this.autosave.revision !== revision) continue;
      this.editor.applyEdits(edits);
      break;
    }
    if ((await this.autosave.save()) === 'failed') return;
    try {
      await setConflictCopyAside(this.filename, copy);
      status.dismissConflictCopy(copy);
      status.showNotice(copyMergedText(copy), NOTICE_MS);
    } catch (error) {
      status.setError(error);
    }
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
    // Followed with nothing unsaved, the disk's text is kept by the host under this name.
    const name = unsaved ? undefined : this.autosave.newName();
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
    status.setNoteIdentity(followed.identity);
    this.editor.applyEdits(followed.changes);
    if (!unsaved) {
      this.autosave.inStep(followed.identity, name);
      return;
    }
    await this.autosave.save();
    if (followed.conflicts > 0) status.setConflicts(followed.conflicts);
    else status.showNotice(MERGED_TEXT, NOTICE_MS);
  }

  /**
   * merge_file with the editor's side as changes against the text the host holds, a few
   * bytes for a long note; the whole text when the host holds another (or none).
   */
  private async merge(unsaved: boolean, revision: string | undefined): Promise<FollowedFile> {
    const filename = this.filename;
    const named = revision === undefined ? {} : { revision };
    const since = this.autosave.changesSinceBase();
    if (since && (unsaved || since.changes.length === 0)) {
      try {
        return await mergeFile({ filename, ...since, ...named });
      } catch (error) {
        if (error !== UNKNOWN_BASE) throw error;
      }
    }
    const ours = getEditorText(this.editor);
    return mergeFile(unsaved ? { filename, ours, base: this.autosave.baseText() } : { filename, ours, ...named });
  }
}
