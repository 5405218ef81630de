// The editor as the rest of the UI sees it. The implementation sits over CodeMirror 6;
// nothing outside ui/src/editor/ touches CodeMirror or its DOM.
import type { TextChange } from '../bridge/protocol';

export type EditorEventType = 'input' | 'scroll' | 'keydown' | 'keyup' | 'mouseup' | 'focus' | 'blur';

/**
 * One change of the text in 0-based lines: lines from..oldTo became from..newTo. The
 * changes of one edit come in order, each counted in the text the ones before it left.
 */
export interface LineChange {
  from: number;
  oldTo: number;
  newTo: number;
}

/** Told of each edit's line changes; null when the text was replaced as a whole (a note loaded). */
export type LineChangeListener = (changes: readonly LineChange[] | null, readLines: (from: number, to: number) => string[]) => void;

/** A version of the note's text; toString() gives it whole. */
export interface TextSnapshot {
  toString(): string;
}

export interface NoteEditor {
  /** Root element; carries the class "editor". */
  readonly dom: HTMLElement;
  /** The whole note text (lines joined by "\n"; a "\r" stays a character of its line). */
  getText(): string;
  /**
   * The text as it stands, kept unchanged by later edits, without copying it: the whole
   * string is built only when toString() is called.
   */
  snapshot(): TextSnapshot;
  /**
   * The 0-based lines from..to (exclusive), each with its line feed; past the last line,
   * up to the end. Reads only those lines, however long the note.
   */
  getLines(from: number, to: number): string;
  /** The note's length in UTF-16 units, without building its text. */
  readonly textLength: number;
  /** The number of lines (line feeds plus 1), without building the text. */
  readonly lineCount: number;
  /** The 0-based line that holds the offset (clamped to the text). Reads no text. */
  lineAt(offset: number): number;
  /** Where the 0-based line begins; past the last line, the length plus 1. Reads no text. */
  lineOffset(line: number): number;
  /** Replaces the whole text. Ends with a synthetic input event. */
  setText(text: string): void;
  /**
   * Caret in UTF-16 units from the start of the note; with text selected, the start of
   * the selection, whichever way it was made.
   */
  getCaret(): number;
  /**
   * Collapses the selection to the offset, clamped to the text and moved back to a whole
   * character (never inside a surrogate pair or a CRLF). Does not scroll or focus.
   */
  setCaret(offset: number): void;
  /** The line end new lines get: "\r\n" in a note whose line ends are mostly CRLF, else "\n". */
  readonly lineBreak: string;
  /**
   * Applies edits made elsewhere (ascending, apart, offsets of the current text) as one
   * undo step of its own. The caret and the lines in view stay on the same text where it
   * still exists. Ends with a synthetic input event, unless there are none.
   */
  applyEdits(edits: TextChange[]): void;
  /**
   * Replaces the selection with the text, its line feeds written as `lineBreak`, and puts
   * the caret after it. Ends with a synthetic input event.
   */
  insertAtCaret(text: string): void;
  focus(): void;
  hasFocus(): boolean;
  /**
   * Scroll offset in rows: line n (1-based) starts at (n - 1) * rowHeight, however tall
   * the lines before it are wrapped. Setting it scrolls at once.
   */
  scrollTop: number;
  /** Pixels of one row at the chosen text size (20 at 100 %). */
  readonly rowHeight: number;
  /** Whether long lines wrap at the view's width. */
  readonly wraps: boolean;
  /** The 0-based lines in view (endLine exclusive), from the measured line blocks. */
  visibleLines(): { startLine: number; endLine: number };
  /**
   * Scrolls so that the row holding `offset` is at the top of the view ('start') or in
   * its middle ('center'). Without wrapping, at once; with it, once the rows are measured.
   */
  scrollToOffset(offset: number, place: 'start' | 'center'): void;
  /** Inner height in pixels of the scrolling element. */
  readonly clientHeight: number;
  readonly scrollHeight: number;
  /**
   * Listens to an editor event: "scroll" on the scrolling element, the others on the
   * root. Real typing and every programmatic change both deliver "input".
   */
  on(type: EditorEventType, listener: (e: Event) => void): void;
  /**
   * Listens to every change of the text as it is made, typed, undone or taken in from
   * outside, in lines; `readLines` reads the changed text's 0-based lines from..to.
   */
  onLineChanges?(listener: LineChangeListener): void;
}
