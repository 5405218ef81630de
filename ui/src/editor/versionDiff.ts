// An older version of the note beside the current text, as a diff. Both sides are read
// only; long unchanged stretches fold away, so a large note shows only what changed.
//
// When the host keeps the editor's very text, it sends the version as the edits from it:
// the diff then covers only the lines around them, read from the editor's own document,
// and a note of a hundred megabytes is neither copied nor compared whole.
import { ChangeSet, EditorState, Text } from '@codemirror/state';
import { EditorView, lineNumbers } from '@codemirror/view';
import { MergeView } from '@codemirror/merge';
import { readVersion, versionChanges } from '../bridge/commands';
import { isStaleBase } from '../bridge/errors';
import type { TextChange } from '../bridge/protocol';
import type { NoteEditor } from './types';

/** Where the saved text's name comes from: the note's autosave. */
export interface SavedTextSource {
  settle(): Promise<void>;
  savedTextName(): string | null;
}

/** A stored version as read for the diff: edits from the editor's document, or whole. */
export type OlderVersion = { doc: Text; changes: TextChange[] } | { text: string };

export interface VersionDiff {
  /** The text selected in the older version, or all of it when nothing is selected. */
  selectedText(): string;
  /** Puts the older version in place of the editor's text, as one edit that Undo takes back. */
  restore(): void;
  destroy(): void;
}

// Lines shown around the changes, as many as the fold leaves beside a change.
const CONTEXT_LINES = 3;

function docOf(editor: NoteEditor): Text | null {
  return EditorView.findFromDOM(editor.dom)?.state.doc ?? null;
}

/** Reads version `id`: as edits from the editor's text when the host keeps that text, else whole. */
export async function readOlderVersion(
  editor: NoteEditor,
  filename: string,
  id: number,
  saved: SavedTextSource | undefined,
): Promise<OlderVersion> {
  if (saved) {
    await saved.settle();
    const name = saved.savedTextName();
    const doc = docOf(editor);
    if (name && doc) {
      try {
        const changes = await versionChanges(filename, id, name);
        // Edited meanwhile: the edits no longer fit the document.
        if (docOf(editor) === doc) return { doc, changes };
      } catch (error) {
        if (!isStaleBase(error)) throw error;
      }
    }
  }
  return { text: await readVersion(filename, id) };
}

// What screen readers call the two sides.
const CHOSEN = 'The chosen version';
const CURRENT = 'The note now';

function side(doc: string | Text, firstLine: number, label: string) {
  return {
    doc,
    extensions: [
      EditorView.contentAttributes.of({ 'aria-label': label }),
      // As in the editor: only "\n" ends a line, so a "\r" shows and is kept.
      EditorState.lineSeparator.of('\n'),
      EditorState.readOnly.of(true),
      EditorView.editable.of(false),
      lineNumbers({ formatNumber: (n) => String(n + firstLine - 1) }),
    ],
  };
}

function toChangeSet(changes: TextChange[], length: number, offset: number): ChangeSet {
  return ChangeSet.of(
    changes.map(([from, to, insert]) => ({ from: from - offset, to: to - offset, insert })),
    length,
    '\n',
  );
}

/** Shows `older` (left) against the editor's current text (right) inside `parent`. */
export function createVersionDiff(parent: HTMLElement, older: OlderVersion, editor: NoteEditor): VersionDiff {
  let view: MergeView;
  let wholeOlder: () => string;
  let restore: () => void;
  if ('changes' in older) {
    const { doc, changes } = older;
    // The lines the edits touch, with a few around them.
    const first = changes.length ? doc.lineAt(changes[0][0]).number : 1;
    const last = changes.length ? doc.lineAt(changes[changes.length - 1][1]).number : 1;
    const from = doc.line(Math.max(1, first - CONTEXT_LINES)).from;
    const to = doc.line(Math.min(doc.lines, last + CONTEXT_LINES)).to;
    const current = doc.slice(from, to);
    view = new MergeView({
      a: side(toChangeSet(changes, current.length, from).apply(current), doc.lineAt(from).number, CHOSEN),
      b: side(current, doc.lineAt(from).number, CURRENT),
      parent,
      gutter: true,
      collapseUnchanged: { margin: CONTEXT_LINES, minSize: CONTEXT_LINES + 1 },
    });
    wholeOlder = () => toChangeSet(changes, doc.length, 0).apply(doc).sliceString(0);
    restore = () => {
      if (docOf(editor) === doc) editor.applyEdits(changes);
      else editor.setText(wholeOlder());
    };
  } else {
    const { text } = older;
    view = new MergeView({
      a: side(text, 1, CHOSEN),
      // The editor's own document: a large note is not split into lines a second time.
      b: side(docOf(editor) ?? editor.getText(), 1, CURRENT),
      parent,
      gutter: true,
      collapseUnchanged: { margin: CONTEXT_LINES, minSize: CONTEXT_LINES + 1 },
    });
    wholeOlder = () => text;
    restore = () => {
      if (editor.getText() !== text) editor.setText(text);
    };
  }
  return {
    selectedText() {
      const state = view.a.state;
      const ranges = state.selection.ranges.filter((r) => !r.empty);
      if (ranges.length === 0) return wholeOlder();
      return ranges.map((r) => state.sliceDoc(r.from, r.to)).join('\n');
    },
    restore,
    destroy() {
      view.destroy();
    },
  };
}
