// What changed since a marked text, so that saves and merges can send a few bytes instead
// of the whole note.
import { ChangeSet, type Text } from '@codemirror/state';
import type { EditorView, ViewUpdate } from '@codemirror/view';
import type { TextChange } from '../bridge/protocol';
import { touchesSurrogate } from './characters';
import type { NoteEditor } from './types';

/** Lets a caller send only what changed since it last looked, e.g. the autosave. */
export interface ChangeTracking {
  /**
   * Marks the current text. The latest two marks are followed: a save that failed leaves
   * the host with the text of the mark before its own.
   */
  markText(): object;
  /**
   * The edits that turn the marked text into the current one, ascending and apart; null
   * when the mark is older than the latest two, the note was replaced by a load since, or an edit
   * boundary falls between the halves of a surrogate pair (then UTF-8 of the pieces would
   * differ from UTF-8 of the whole).
   */
  changesSince(mark: object): TextChange[] | null;
  /**
   * The loaded note's mark and the name the host keeps it under (see load), while that
   * mark is still the latest; null otherwise.
   */
  loadedText(): { mark: object; name: string } | null;
}

/** The editor's change tracking, when it has one. */
export function changeTrackingOf(editor: NoteEditor): ChangeTracking | null {
  const e = editor as Partial<ChangeTracking>;
  return typeof e.markText === 'function' && typeof e.changesSince === 'function' ? (e as ChangeTracking) : null;
}

/** The document's text, lines joined by "\n". */
export function joinLines(doc: Text): string {
  // About twice as fast as Text.toString on a large note.
  return doc.toJSON().join('\n');
}

/**
 * The change tracking of one view: `update` after every update of it, `reset` when a load
 * replaces its state (`name`: the host keeps the loaded text under it).
 */
export function changeTracker(getView: () => EditorView) {
  // The changes since each followed mark, composed edit by edit: cheap next to the text.
  let tracked: { mark: object; changes: ChangeSet | null; end: Text }[] = [];
  let loaded: { mark: object; name: string } | null = null;

  const tracking: ChangeTracking = {
    markText() {
      const mark = {};
      const doc = getView().state.doc;
      tracked = [...tracked.slice(-1), { mark, changes: ChangeSet.empty(doc.length), end: doc }];
      return mark;
    },
    loadedText() {
      return loaded && loaded.mark === tracked.at(-1)?.mark ? loaded : null;
    },
    changesSince(since: object) {
      const doc = getView().state.doc;
      const marked = tracked.find((t) => t.mark === since);
      if (!marked?.changes || marked.end !== doc) return null;
      const changes: TextChange[] = [];
      let splitsPair = false;
      marked.changes.iterChanges((fromA, toA, fromB, toB, inserted) => {
        if (touchesSurrogate(doc, fromB) || touchesSurrogate(doc, toB)) splitsPair = true;
        changes.push([fromA, toA, joinLines(inserted)]);
      });
      return splitsPair ? null : changes;
    },
  };

  /** Follows an update that changed the document. */
  const update = (update: ViewUpdate) => {
    for (const since of tracked) {
      if (since.changes && since.end === update.startState.doc) {
        since.changes = since.changes.compose(update.changes);
        since.end = update.state.doc;
      } else {
        since.changes = null;
      }
    }
  };

  const reset = (name?: string) => {
    tracked = [];
    loaded = name ? { mark: tracking.markText(), name } : null;
  };

  return { tracking, update, reset };
}
