import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { useStatusStore } from '../stores/status';
import { FakeEditor } from '../test/fakeEditor';
import { pluginHost } from '../test/context';
import { CursorPositionPlugin } from './CursorPositionPlugin';

// The caret is stored along with each autosave: see editor/noteSaving.test.ts.
vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn(async () => () => {}) }));

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
});
afterEach(() => {
  vi.restoreAllMocks();
});

function setup(text = 'hello\nworld\n', writable = true) {
  const status = useStatusStore();
  status.setFileLoaded(true);
  status.setNotesWritable(writable);
  const editor = new FakeEditor(text);
  const { context } = pluginHost(editor);
  const cursorChanges: unknown[] = [];
  context.on('cursorChange', (offset) => cursorChanges.push(offset));
  const plugin = new CursorPositionPlugin();
  plugin.initialize(context);
  return { status, editor, plugin, cursorChanges };
}

describe('restoreCursorPosition', () => {
  const text = 'l0\nl1\nl2\nl3\nl4';
  it.each([
    { name: 'first start (no key)', stored: null, text, caret: 0, scrollTop: 0 },
    { name: 'a stored offset', stored: '7', text, caret: 7, scrollTop: 40 },
    { name: 'digits then junk', stored: '7px', text, caret: 7, scrollTop: 40 },
    { name: 'not a number', stored: 'abc', text, caret: 0, scrollTop: 0 },
    { name: 'beyond the end of a shortened note', stored: '999', text, caret: text.length, scrollTop: 80 },
    { name: 'an empty note', stored: '12', text: '', caret: 0, scrollTop: 0 },
    { name: 'between the halves of an emoji (the note changed meanwhile)', stored: '6', text: 'l0\nl1😀', caret: 5, scrollTop: 20 },
    { name: 'between CR and LF', stored: '3', text: 'l0\r\nl1', caret: 2, scrollTop: 0 },
  ])('$name', ({ stored, text, caret, scrollTop }) => {
    if (stored !== null) localStorage.setItem('cursor', stored);
    const { editor, cursorChanges } = setup(text);
    // Tall enough that the wanted offset is not cut by the scroll range.
    expect(editor.getCaret()).toBe(caret);
    expect(editor.hasFocus()).toBe(true);
    expect(editor.scrollTop).toBe(Math.min(scrollTop, editor.scrollHeight - editor.clientHeight));
    expect(cursorChanges).toEqual([caret]);
  });

  it('puts the caret line at the top of the view', () => {
    const long = Array.from({ length: 100 }, (_, i) => `line ${i}`).join('\n');
    localStorage.setItem('cursor', String(long.indexOf('line 50')));
    const { editor } = setup(long);
    expect(editor.scrollTop).toBe(50 * 20);
  });
});
