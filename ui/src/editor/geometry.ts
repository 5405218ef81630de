// Line geometry: every unwrapped line of the editor is one row (LINE_HEIGHT pixels at the
// normal text size, the editor's rowHeight at the chosen one), so scroll offsets, line
// numbers and character offsets convert with that one number. With wrapping on, the lines
// in view come from the editor's measured line blocks instead. Lines are counted from 0
// here, except in goToLine, which takes the 1-based number a person sees.
import type { NoteEditor } from './types';

/** Every line is one row of this many pixels at the normal text size (see style.css). */
export const LINE_HEIGHT = 20;

/** The row height at a text size in percent: whole pixels, so that rows never drift. */
export function rowHeightFor(textScale: number): number {
  return Math.max(1, Math.round((LINE_HEIGHT * textScale) / 100));
}

/** What the geometry needs from an editor; one without a row height has 20 px rows. */
export type GeometryEditor = Pick<NoteEditor, 'getText' | 'scrollTop' | 'clientHeight' | 'setCaret' | 'focus'> &
  Partial<Pick<NoteEditor, 'rowHeight' | 'wraps' | 'visibleLines' | 'scrollToOffset'>>;

/** The editor's row height in pixels. */
export function rowHeightOf(editor: Partial<Pick<NoteEditor, 'rowHeight'>> | null | undefined): number {
  return editor?.rowHeight ?? LINE_HEIGHT;
}

/** What moving to a line needs: it reads the line index, never the text. */
export type LineEditor = GeometryEditor & Pick<NoteEditor, 'lineCount' | 'lineOffset'>;

export interface VisibleLineRange {
  startLine: number;
  /** Exclusive. */
  endLine: number;
  totalLines: number;
}

export interface VisibleCharRange {
  startPos: number;
  endPos: number;
}

/** Nearest whole number, halves upward (also for negative values). */
function round(x: number): number {
  return Math.floor(x + 0.5);
}

/** Number of line feeds in the text before `end`. */
export function countLineFeeds(text: string, end = text.length): number {
  let count = 0;
  for (let i = text.indexOf('\n'); i !== -1 && i < end; i = text.indexOf('\n', i + 1)) count++;
  return count;
}

/** Number of line feeds in the text plus 1. */
export function countLines(text: string): number {
  return countLineFeeds(text) + 1;
}

/** The note's text; empty without an editor. */
export function getEditorText(editor: GeometryEditor | null | undefined): string {
  return editor ? editor.getText() : '';
}

export function getVisibleLineRange(
  editor: GeometryEditor | null | undefined,
  text: string,
  lineHeight = rowHeightOf(editor),
): VisibleLineRange {
  if (!editor || text.length === 0) return { startLine: 0, endLine: 0, totalLines: 0 };
  const totalLines = countLines(text);
  if (editor.wraps && editor.visibleLines) return { ...editor.visibleLines(), totalLines };
  const first = round(editor.scrollTop / lineHeight);
  const count = round(editor.clientHeight / lineHeight);
  const startLine = Math.max(first, 0);
  const endLine = Math.min(startLine + count, totalLines);
  return { startLine, endLine, totalLines };
}

/**
 * Offset at which the 0-based line `line` begins. Past the last line this is the text's
 * length plus 1 (one past a line feed that is not there).
 */
export function getLineStartOffset(text: string, line: number): number {
  if (text.length === 0) return 0;
  let offset = 0;
  for (let k = 0; k < line; k++) {
    const feed = text.indexOf('\n', offset);
    if (feed === -1) return text.length + 1;
    offset = feed + 1;
  }
  return offset;
}

export function getVisibleCharRange(
  editor: GeometryEditor | null | undefined,
  text: string,
  lineHeight = rowHeightOf(editor),
): VisibleCharRange {
  const { startLine, endLine } = getVisibleLineRange(editor, text, lineHeight);
  return { startPos: getLineStartOffset(text, startLine), endPos: getLineStartOffset(text, endLine) };
}

/**
 * Puts the caret at the start of the 1-based line `line` and scrolls that line to the
 * middle of the view. False, and nothing moved, when the line does not exist.
 */
export function goToLine(
  editor: LineEditor | null | undefined,
  line: number,
  { keepFocus = false }: { keepFocus?: boolean } = {},
): boolean {
  // Each arrow key in the find list lands here: nothing reads the whole note.
  if (!editor) return false;
  if (!Number.isInteger(line) || line < 1 || line > editor.lineCount) return false;
  const offset = editor.lineOffset(line - 1);
  editor.setCaret(offset);
  if (!keepFocus) editor.focus();
  if (editor.scrollToOffset) editor.scrollToOffset(offset, 'center');
  else editor.scrollTop = Math.max(0, (line - 1) * LINE_HEIGHT - editor.clientHeight / 2);
  return true;
}

/** Where the keyboard goes back to: a 1-based line, or a caret and scroll offset kept from before. */
export type FocusTarget = { line: number } | { caret: number; scrollTop: number };

/**
 * Gives the keyboard back to the editor, as when a box over it closes: at the start of
 * a line (centred in the view), at a caret and scroll offset kept from before, or, with
 * no target or a line that no longer exists, with the caret where it is.
 */
export function focusEditor(editor: LineEditor | null | undefined, target?: FocusTarget): void {
  if (!editor) return;
  if (target && 'line' in target) {
    if (goToLine(editor, target.line)) return;
  } else if (target) {
    editor.setCaret(target.caret);
    editor.scrollTop = target.scrollTop;
  }
  editor.focus();
}
