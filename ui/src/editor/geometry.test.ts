import { describe, expect, it, vi } from 'vitest';
import { getEditorText, getLineStartOffset, getVisibleCharRange, getVisibleLineRange, goToLine, type LineEditor } from './geometry';

/** An editor seam: text, scroll offset and inner height, caret and focus recorded. */
function fakeEditor(text: string, scrollTop = 0, clientHeight = 400) {
  return {
    getText: vi.fn(() => text),
    lineCount: text.split('\n').length,
    lineOffset: (line: number) => getLineStartOffset(text, line),
    scrollTop,
    clientHeight,
    caret: -1,
    focused: false,
    setCaret(offset: number) {
      this.caret = offset;
    },
    focus: vi.fn(function (this: { focused: boolean }) {
      this.focused = true;
    }),
  } satisfies LineEditor & Record<string, unknown>;
}

/** n lines of six characters each: line k (0-based) starts at 7k. */
const lines = (n: number) => Array(n).fill('123456').join('\n');

describe('getVisibleLineRange and getVisibleCharRange', () => {
  // [case, text, scrollTop, clientHeight, lineHeight, [startLine, endLine, totalLines], [startPos, endPos]]
  const cases: [string, string, number, number, number | undefined, [number, number, number], [number, number]][] = [
    ['empty text', '', 0, 400, undefined, [0, 0, 0], [0, 0]],
    ['short note fits the view', 'a\nbb\nccc', 0, 400, undefined, [0, 3, 3], [0, 9]],
    ['scroll 30 rounds the first line up to 2', lines(100), 30, 400, undefined, [2, 22, 100], [14, 154]],
    ['scroll 29 rounds the first line down to 1', lines(100), 29, 400, undefined, [1, 21, 100], [7, 147]],
    ['the row count is rounded, not floored (410 / 20 = 20.5 -> 21)', lines(100), 0, 410, undefined, [0, 21, 100], [0, 147]],
    ['the end stops at the last line', lines(10), 100, 400, undefined, [5, 10, 10], [35, 70]],
    ['a negative offset starts at line 0', lines(10), -30, 100, undefined, [0, 5, 10], [0, 35]],
    ['another line height', lines(100), 45, 100, 10, [5, 15, 100], [35, 105]],
    ['a trailing line feed is one more, empty line', 'a\n', 0, 400, undefined, [0, 2, 2], [0, 3]],
  ];
  it.each(cases)('%s', (_name, text, scrollTop, clientHeight, lineHeight, [startLine, endLine, totalLines], [startPos, endPos]) => {
    const editor = fakeEditor(text, scrollTop, clientHeight);
    expect(getVisibleLineRange(editor, text, lineHeight)).toEqual({ startLine, endLine, totalLines });
    expect(getVisibleCharRange(editor, text, lineHeight)).toEqual({ startPos, endPos });
  });

  it('without an editor everything is 0', () => {
    expect(getVisibleLineRange(null, 'a\nb')).toEqual({ startLine: 0, endLine: 0, totalLines: 0 });
    expect(getVisibleCharRange(null, 'a\nb')).toEqual({ startPos: 0, endPos: 0 });
    expect(getEditorText(null)).toBe('');
    expect(getEditorText(fakeEditor('x\r\ny'))).toBe('x\r\ny');
  });
});

describe('getLineStartOffset', () => {
  const text = 'ab\n\ncde';
  it.each([
    ['empty text', '', 3, 0],
    ['line 0', text, 0, 0],
    ['line 1', text, 1, 3],
    ['an empty line', text, 2, 4],
    ['the line past the last one: length + 1', text, 3, 8],
    ['far beyond the end', text, 50, 8],
    ['UTF-16 units: an emoji counts 2', '😀\nx', 1, 3],
  ])('%s', (_name, t, k, expected) => {
    expect(getLineStartOffset(t, k)).toBe(expected);
    expect(t.slice(getLineStartOffset(t, k))).toBe(t.split('\n').slice(k).join('\n'));
  });
});

describe('goToLine', () => {
  // [case, line count, line, clientHeight, keepFocus, result, caret, scrollTop, focused]
  const cases: [string, number, number, number, boolean, boolean, number, number, boolean][] = [
    ['line 1 scrolls to 0', 200, 1, 400, false, true, 0, 0, true],
    ['line 100 in a 400px view: 1780', 200, 100, 400, false, true, 99 * 7, 1780, true],
    ['keepFocus leaves the focus alone', 200, 100, 400, true, true, 99 * 7, 1780, false],
    ['near the top the offset stays at 0', 200, 5, 400, false, true, 28, 0, true],
    ['the last line', 3, 3, 100, false, true, 14, 0, true],
    ['line 0 does not exist', 3, 0, 400, false, false, -1, 55, false],
    ['one past the last line does not exist', 3, 4, 400, false, false, -1, 55, false],
  ];
  it.each(cases)('%s', (_name, count, line, clientHeight, keepFocus, result, caret, scrollTop, focused) => {
    const editor = fakeEditor(lines(count), 55, clientHeight);
    expect(goToLine(editor, line, { keepFocus })).toBe(result);
    expect(editor.caret).toBe(caret);
    expect(editor.scrollTop).toBe(scrollTop);
    expect(editor.focused).toBe(focused);
    // Arrowing through a long find list on a huge note must not build its text each time.
    expect(editor.getText).not.toHaveBeenCalled();
  });

  it('returns false without an editor', () => {
    expect(goToLine(null, 1)).toBe(false);
  });
});
