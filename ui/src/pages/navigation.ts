// Moving between the note's dated pages in the editor.
import { rowHeightOf } from '../editor/geometry';
import type { NoteEditor } from '../editor/types';
import { nearestPage } from './headings';
import type { PageIndex, PageIndexLoader } from './pageIndex';

export type PageEditor = Pick<
  NoteEditor,
  'lineCount' | 'getLines' | 'lineOffset' | 'lineAt' | 'setCaret' | 'getCaret' | 'focus' | 'scrollTop' | 'clientHeight' | 'getText'
> &
  Partial<Pick<NoteEditor, 'rowHeight' | 'scrollToOffset'>>;

/**
 * Lines read around the caret before asking the host instead: pages are a few dozen
 * lines long, so only a note with hardly any pages goes that far.
 */
export const LOCAL_BUDGET = 20_000;

/**
 * Shows the page whose date line is the 1-based `line` as New Dated Page shows a new one:
 * the date line at the top of the view, the caret at the start of the line after the
 * divider and its blank line. False when the line does not exist.
 */
export function showPage(editor: PageEditor, line: number, { keepFocus = false } = {}): boolean {
  const count = editor.lineCount;
  if (!Number.isInteger(line) || line < 1 || line > count) return false;
  // 0-based: the date line is line - 1, the divider line, then a blank line.
  const [, , blank] = editor.getLines(line - 1, line + 2).split('\n');
  const caretLine = Math.min(count - 1, (blank ?? '').replace(/\r$/, '') === '' ? line + 2 : line + 1);
  editor.setCaret(editor.lineOffset(caretLine));
  // Rows of the chosen text size; with wrapping, the measured rows.
  if (editor.scrollToOffset) editor.scrollToOffset(editor.lineOffset(line - 1), 'start');
  else editor.scrollTop = (line - 1) * rowHeightOf(editor);
  if (!keepFocus) editor.focus();
  return true;
}

/** The page (1-based date line and its heading) that holds the 0-based line, from the lines above it. */
export async function pageHolding(
  editor: PageEditor,
  line: number,
  loader: PageIndexLoader | null,
  budget = LOCAL_BUDGET,
): Promise<{ line: number; date: string } | null> {
  const near = nearestPage(editor, line, -1, budget);
  if (near === null) return null;
  if (near !== 'over-budget') return { line: near.line + 1, date: near.heading.date };
  const index = loader ? await loader.load() : null;
  const page = index?.pageAtLine(line + 1);
  return page ? { line: page.line, date: page.date } : null;
}

/** Lines from a page's date line to where showPage puts the caret. */
const HEADING_TO_CARET = 3;

/**
 * The next (1) or previous (-1) page's date line (1-based) from the caret, at once: from
 * the index when it is loaded, else from the lines near the caret; 'over-budget' when
 * neither can tell. Previous goes to the top of the caret's own page, or to the page
 * before when the caret is already at its top.
 */
export function stepPageNow(editor: PageEditor, direction: 1 | -1, index: PageIndex | null): number | null | 'over-budget' {
  const caretLine = editor.lineAt(editor.getCaret());
  if (index) {
    if (direction > 0) return index.pageAfter(caretLine + 1)?.line ?? null;
    const own = index.pageAtLine(caretLine + 1);
    if (!own || caretLine + 1 - own.line > HEADING_TO_CARET) return own?.line ?? null;
    return index.pageAtLine(own.line - 1)?.line ?? null;
  }
  // The nearest date line (0-based) from `from` on in the direction, `from` included.
  const find = (from: number, dir: 1 | -1) => {
    if (from < 0) return null;
    const near = nearestPage(editor, from, dir, LOCAL_BUDGET);
    return near === null || near === 'over-budget' ? near : near.line;
  };
  let target: number | null | 'over-budget';
  if (direction > 0) {
    target = find(caretLine + 1, 1);
  } else {
    const own = find(caretLine, -1);
    target = typeof own === 'number' && caretLine - own <= HEADING_TO_CARET ? find(own - 1, -1) : own;
  }
  return typeof target === 'number' ? target + 1 : target;
}

/** stepPageNow, loading the host's list when the lines near the caret cannot tell. */
export async function stepPage(editor: PageEditor, direction: 1 | -1, loader: PageIndexLoader | null): Promise<number | null> {
  const now = stepPageNow(editor, direction, loader?.current ?? null);
  if (now !== 'over-budget') return now;
  if (!loader) return null;
  const later = stepPageNow(editor, direction, await loader.load());
  return later === 'over-budget' ? null : later;
}
