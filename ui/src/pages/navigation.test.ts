import { describe, expect, it } from 'vitest';
import { FakeEditor } from '../test/fakeEditor';
import { showPage, stepPage } from './navigation';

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
