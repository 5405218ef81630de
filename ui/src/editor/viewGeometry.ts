// The view's geometry in the units the rest of the UI counts in: line starts by 0-based
// line, and scroll offsets in rows of the chosen row height.
import type { Text } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';

/** Where 0-based line k begins; the length plus 1 past the last line (as getLineStartOffset counts). */
export function lineStart(doc: Text, k: number): number {
  if (doc.length === 0 || k <= 0) return 0;
  return k < doc.lines ? doc.line(k + 1).from : doc.length + 1;
}

/**
 * Scroll offsets are kept in line units: line n (1-based) starts at (n - 1) * row. That
 * is exactly the element's offset while no line wraps and the note is shorter than
 * CodeMirror's maximum document height; beyond it CodeMirror compresses its heights, and
 * with wrapping a line takes several rows: its measured block maps back.
 */
export function lineScroll(view: EditorView, row: () => number) {
  const domToLines = (y: number): number => {
    const LINE_HEIGHT = row();
    const doc = view.state.doc;
    if (y <= 0 || doc.length === 0) return y;
    const block = view.lineBlockAtHeight(y);
    const index = doc.lineAt(block.from).number - 1;
    if (y >= block.bottom) return (index + 1) * LINE_HEIGHT + (y - block.bottom);
    const fraction = block.height > 0 ? (y - block.top) / block.height : 0;
    return (index + fraction) * LINE_HEIGHT;
  };
  const linesToDom = (v: number): number => {
    const LINE_HEIGHT = row();
    const doc = view.state.doc;
    if (v <= 0 || doc.length === 0) return v;
    const index = Math.min(Math.floor(v / LINE_HEIGHT), doc.lines - 1);
    const block = view.lineBlockAt(doc.line(index + 1).from);
    const within = v - index * LINE_HEIGHT;
    if (within >= LINE_HEIGHT) return block.bottom + (within - LINE_HEIGHT);
    return block.top + (within / LINE_HEIGHT) * block.height;
  };
  return { domToLines, linesToDom };
}

/** The 0-based lines whose blocks the view shows (endLine exclusive), as measured. */
export function measuredVisibleLines(view: EditorView): { startLine: number; endLine: number } {
  const doc = view.state.doc;
  if (doc.length === 0) return { startLine: 0, endLine: doc.lines };
  const top = view.scrollDOM.scrollTop;
  const first = view.lineBlockAtHeight(top);
  const last = view.lineBlockAtHeight(top + Math.max(0, view.scrollDOM.clientHeight - 1));
  return { startLine: doc.lineAt(first.from).number - 1, endLine: doc.lineAt(last.from).number };
}
