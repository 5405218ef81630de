import { describe, expect, it } from 'vitest';
import { FakeEditor } from '../test/fakeEditor';
import { showPage, stepPage, stepPageNow } from './navigation';
import { PageIndex } from './pageIndex';

const divider = '_'.repeat(80);
/** A note of three pages as New Dated Page writes them. */
function note(): string {
  const pageOf = (date: string) => '\n'.repeat(10) + '\n' + date + '          9:00 AM\n' + divider + '\n\nwritten\n' + 'more\n'.repeat(9);
  return 'welcome' + pageOf('Mar 1, 2026') + pageOf('Mar 2, 2026') + pageOf('Mar 4, 2026');
}

/** The 1-based date lines of the note's pages. */
const [first, second, third] = note()
  .split('\n')
  .flatMap((line, k) => (line.startsWith('Mar') ? [k + 1] : []));

describe('moving between pages', () => {
  it('shows a page with its date line at the top and the caret under the divider and its blank line', () => {
    const editor = new FakeEditor(note(), 200);
    expect(showPage(editor, second)).toBe(true);
    expect(editor.scrollTop).toBe((second - 1) * 20);
    // 0-based: date line, divider, blank line, then the caret's.
    expect(editor.lineAt(editor.getCaret())).toBe(second - 1 + 3);
    expect(editor.focused).toBe(true);
    expect(showPage(editor, 9999)).toBe(false);
  });

  it('steps to the next and previous pages and stops at both ends', async () => {
    const editor = new FakeEditor(note(), 200);
    const seen: (number | null)[] = [];
    for (let k = 0; k < 4; k++) {
      const line = await stepPage(editor, 1, null);
      seen.push(line);
      if (line) showPage(editor, line);
    }
    for (let k = 0; k < 4; k++) {
      const line = await stepPage(editor, -1, null);
      seen.push(line);
      if (line) showPage(editor, line);
    }
    expect(seen).toEqual([first, second, third, null, second, first, null, null]);
  });

  it('previous from inside a page goes to its own top first', async () => {
    const editor = new FakeEditor(note(), 200);
    editor.setCaret(editor.lineOffset(second + 8));
    expect(await stepPage(editor, -1, null)).toBe(second);
  });
});

describe('stepping from the page index', () => {
  it('goes where the lines around the caret say, from every line of the note', () => {
    const editor = new FakeEditor(note(), 200);
    const index = PageIndex.of([first, second, third].map((line_number) => ({ kind: 'page', line_number, date: '2026-03-01', time: '09:00' })));
    for (let line = 0; line < editor.lineCount; line++) {
      editor.setCaret(editor.lineOffset(line));
      for (const direction of [1, -1] as const)
        expect(stepPageNow(editor, direction, index), `line ${line}, ${direction}`).toBe(stepPageNow(editor, direction, null));
    }
  });
});
