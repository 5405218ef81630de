// What the host holds of our text: the text of our last successful save (or the note as
// read) under the name the host knows it by, and the text last in step with the note on
// disk. Saves and merges send their changes against these instead of whole notes.
import type { TextChange } from '../bridge/protocol';
import { changeTrackingOf, type ChangeTracking } from './changeTracking';
import type { NoteEditor, TextSnapshot } from './types';
import { uniqueName } from './uniqueName';

export class HostText {
  // The text the host holds from our last successful save, by its mark in the editor and
  // the name the host knows it by: the next save sends only the changes since.
  private savedMark: object | null = null;
  private savedName = '';
  private readonly session = uniqueName();
  private saves = 0;
  // The text last in step with the note on disk (loaded, saved or followed): the base of a
  // three-way merge when another program changes the note.
  private base: TextSnapshot;
  // Whether the text the host holds under savedName is `base`: a merge then sends only
  // the changes since it.
  private savedIsBase = true;
  // The disk's text the editor took in by its last merge, by the name the host keeps it
  // under: the base of the next merge, until a save puts the editor's text on disk.
  private mergeBaseName: string | null = null;

  constructor(private readonly editor: NoteEditor) {
    this.base = editor.snapshot();
  }

  /**
   * The name the host keeps the editor's text under, when the editor holds exactly that
   * text; null when the host keeps no copy of this very text.
   */
  nameOfText(): string | null {
    const tracking = changeTrackingOf(this.editor);
    if (!tracking) return null;
    this.takeLoadedText(tracking);
    return this.savedMark && tracking.changesSince(this.savedMark)?.length === 0 ? this.savedName : null;
  }

  /** The text last in step with the note on disk. */
  baseText(): string {
    return this.base.toString();
  }

  /**
   * The editor's side of a merge as the host can rebuild it: the changes since the text it
   * holds under the name `base`, when that text is the one last in step with the disk.
   */
  changesSinceBase(): { base: string; changes: TextChange[] } | null {
    if (!this.savedIsBase) return null;
    return this.changesSinceSaved();
  }

  /**
   * The editor's text as changes against the text the host holds, a few bytes for a long
   * note; null when the host holds none of ours.
   */
  changesSinceSaved(): { base: string; changes: TextChange[] } | null {
    const tracking = changeTrackingOf(this.editor);
    if (!tracking) return null;
    this.takeLoadedText(tracking);
    const changes = this.savedMark ? tracking.changesSince(this.savedMark) : null;
    return changes ? { base: this.savedName, changes } : null;
  }

  /** A name for the host to keep a text under: the next save's, or the disk's when the editor follows it. */
  newName(): string {
    return `${this.session}-${++this.saves}`;
  }

  /** The name of the disk text a merge took in and no save has replaced yet, if any. */
  mergeBase(): { mergeBase?: string } {
    return this.mergeBaseName === null ? {} : { mergeBase: this.mergeBaseName };
  }

  /** The editor merged in the disk's text, which the host keeps under `name`: the base of the next merge. */
  tookInByMerge(name: string): void {
    this.mergeBaseName = name;
  }

  /**
   * The editor's text as it stands is the note on disk. `name`: the host holds this text
   * under it, so later changes can be sent against it.
   */
  inStep(name?: string): void {
    this.base = this.editor.snapshot();
    this.mergeBaseName = null;
    const tracking = name === undefined ? null : changeTrackingOf(this.editor);
    if (tracking && name !== undefined) {
      this.savedMark = tracking.markText();
      this.savedName = name;
    }
    this.savedIsBase = tracking !== null;
  }

  /** A save of `content`, marked `mark` before it was sent, landed; the host keeps it under `name`. */
  savedAs(mark: object, name: string, content: TextSnapshot): void {
    this.savedMark = mark;
    this.savedName = name;
    this.savedIsBase = true;
    this.landed(content);
  }

  /** A save of the whole text landed, which the host keeps under no name. */
  savedWhole(content: TextSnapshot): void {
    this.landed(content);
    this.savedIsBase = false;
  }

  private landed(content: TextSnapshot): void {
    this.base = content;
    this.mergeBaseName = null;
  }

  /** The host keeps the note it read for us under a name: the first save's base. */
  private takeLoadedText(tracking: ChangeTracking): void {
    if (this.savedMark) return;
    const loaded = tracking.loadedText();
    if (loaded) ({ mark: this.savedMark, name: this.savedName } = loaded);
  }
}
