// The keys the editor handles itself, as CodeMirror commands over the text.
import { EditorSelection, type EditorState, type Extension } from '@codemirror/state';
import { keymap, type Command, type KeyBinding } from '@codemirror/view';
import {
  deleteCharBackwardStrict,
  deleteCharForward,
  deleteGroupBackward,
  deleteGroupForward,
  historyKeymap,
  standardKeymap,
} from '@codemirror/commands';

/** End of the caret's line, before the CR of a CRLF. */
function lineEndOf(state: EditorState, pos: number): number {
  const line = state.doc.lineAt(pos);
  return line.number < state.doc.lines && line.text.endsWith('\r') ? line.to - 1 : line.to;
}

// With wrapping on, End goes to the end of the caret's visual row, as in other editors.
function toLineEnd(extend: boolean): Command {
  return (view) => {
    const { state } = view;
    const selection = EditorSelection.create(
      state.selection.ranges.map((range) => {
        const lineEnd = lineEndOf(state, range.head);
        // The row's end keeps the caret on that row rather than at the start of the next.
        const row = view.lineWrapping ? view.moveToLineBoundary(range, true) : null;
        if (row && row.head < lineEnd) return extend ? EditorSelection.range(range.anchor, row.head) : row;
        return extend ? EditorSelection.range(range.anchor, lineEnd) : EditorSelection.cursor(lineEnd);
      }),
      state.selection.mainIndex,
    );
    view.dispatch({ selection, scrollIntoView: true, userEvent: 'select' });
    return true;
  };
}

// The editing keys are CodeMirror commands on the text itself. Left to the browser, one
// Enter at the end of a line could come back from the page as two line breaks, or none.
// Backspace takes one character (a whole emoji), never an indentation's worth of spaces.
function editingKeymap(lineBreak: () => string): KeyBinding[] {
  const newLine: Command = (view) => {
    if (view.state.readOnly) return false;
    view.dispatch(view.state.replaceSelection(lineBreak()), { scrollIntoView: true, userEvent: 'input.newline' });
    return true;
  };
  return [
    { key: 'Enter', run: newLine, shift: newLine, preventDefault: true },
    { key: 'Backspace', run: deleteCharBackwardStrict, shift: deleteCharBackwardStrict, preventDefault: true },
    { key: 'Delete', run: deleteCharForward, preventDefault: true },
    { key: 'Mod-Backspace', run: deleteGroupBackward, preventDefault: true },
    { key: 'Mod-Delete', run: deleteGroupForward, preventDefault: true },
  ];
}

// Only lines near the view exist in the page, so the browser's own caret movement stops
// at their edge: Ctrl+End, Page Down and friends must be CodeMirror's. End stops before
// the CR of a CRLF line. Home is CodeMirror's: the start of the visual row when wrapping.
const navigationKeymap: KeyBinding[] = [
  { key: 'End', run: toLineEnd(false), shift: toLineEnd(true), preventDefault: true },
  ...standardKeymap.filter(
    (binding) => binding.key === 'Mod-a' || /Arrow|Page|Home|End/.test(binding.key ?? binding.mac ?? ''),
  ),
];

/** Undo and redo, the editing keys (Enter types `lineBreak()`), then the navigation keys. */
export function noteKeymaps(lineBreak: () => string): Extension[] {
  return [keymap.of(historyKeymap), keymap.of(editingKeymap(lineBreak)), keymap.of(navigationKeymap)];
}
