// An older version of the note beside the current text, as a diff. Both sides are read
// only; long unchanged stretches fold away, so a large note shows only what changed.
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { MergeView } from '@codemirror/merge';

export interface VersionDiff {
  /** The text selected in the older version, or all of it when nothing is selected. */
  selectedText(): string;
  destroy(): void;
}

function side(doc: string) {
  return {
    doc,
    extensions: [
      // As in the editor: only "\n" ends a line, so a "\r" shows and is kept.
      EditorState.lineSeparator.of('\n'),
      EditorState.readOnly.of(true),
      EditorView.editable.of(false),
    ],
  };
}

/** Shows `older` (left) against `current` (right) inside `parent`. */
export function createVersionDiff(parent: HTMLElement, older: string, current: string): VersionDiff {
  const view = new MergeView({
    a: side(older),
    b: side(current),
    parent,
    gutter: true,
    collapseUnchanged: { margin: 3, minSize: 4 },
  });
  return {
    selectedText() {
      const state = view.a.state;
      const ranges = state.selection.ranges.filter((r) => !r.empty);
      if (ranges.length === 0) return state.doc.sliceString(0);
      return ranges.map((r) => state.sliceDoc(r.from, r.to)).join('\n');
    },
    destroy() {
      view.destroy();
    },
  };
}
