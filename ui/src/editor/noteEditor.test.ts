import { afterEach, describe, expect, it } from 'vitest';
import { ChangeSet, Text } from '@codemirror/state';
import { createNoteEditor, fontFamilyValue, noteEditorOf, type MountedNoteEditor } from './noteEditor';
import { getLineStartOffset } from './geometry';
import { isDivider, parsePageLine } from '../pages/headings';
import { PageIndex } from '../pages/pageIndex';

// CodeMirror cannot measure layout in happy-dom; scrolling and line geometry of the real
// editor are checked in the real engine by the end-to-end suite.
let editor: MountedNoteEditor | undefined;
afterEach(() => {
  editor?.destroy();
  editor = undefined;
  document.body.innerHTML = '';
});

function mountEditor() {
  const parent = document.createElement('div');
  parent.appendChild(document.createElement('span'));
  document.body.appendChild(parent);
  editor = createNoteEditor(parent);
  const inputs: Event[] = [];
  editor.on('input', (e) => inputs.push(e));
  return { editor, parent, inputs };
}

const KEY_CODES: Record<string, number> = { Enter: 13, Backspace: 8, Delete: 46, End: 35, ArrowRight: 39, ArrowLeft: 37 };

/** A key press as CodeMirror's keymap sees it. */
function press(e: MountedNoteEditor, key: string) {
  const content = e.dom.querySelector('.cm-content')!;
  content.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, keyCode: KEY_CODES[key], bubbles: true, cancelable: true }));
}

function pressUndo(e: MountedNoteEditor, shift = false) {
  const content = e.dom.querySelector('.cm-content')!;
  content.dispatchEvent(new KeyboardEvent('keydown', { key: shift ? 'Z' : 'z', code: 'KeyZ', keyCode: 90, ctrlKey: true, shiftKey: shift, bubbles: true, cancelable: true }));
}

describe('note editor', () => {
  it('is the first child of its parent, found by its root, with class editor, no spell checking and not editable before a load', () => {
    const { editor: e, parent } = mountEditor();
    expect(parent.firstElementChild).toBe(e.dom);
    expect(e.dom.classList.contains('editor')).toBe(true);
    expect(noteEditorOf(document.querySelector('.editor'))).toBe(e);
    const content = e.dom.querySelector('.cm-content')!;
    expect(content.getAttribute('spellcheck')).toBe('false');
    expect(content.getAttribute('autocorrect')).toBe('off');
    expect(content.getAttribute('autocapitalize')).toBe('off');
    expect(content.getAttribute('contenteditable')).toBe('false');
  });

  it('takes no keys until the note is loaded, which would replace them', () => {
    const { editor: e } = mountEditor();
    const content = e.dom.querySelector('.cm-content')!;
    press(e, 'Enter');
    expect(e.getText()).toBe('');
    e.load('note\n');
    expect(content.getAttribute('contenteditable')).toBe('true');
    press(e, 'Enter');
    expect(e.getText()).toBe('\nnote\n');
  });

  it('applies edits made elsewhere as one undo step of their own, keeping the caret on its text', () => {
    const { editor: e, inputs } = mountEditor();
    e.load('🙂 top\nmiddle\nend\n');
    e.setCaret(9); // after "mi"
    e.insertAtCaret('X');
    e.applyEdits([
      [0, 0, 'above\n'],
      [19, 19, 'appended\n'],
    ]);
    expect(e.getText()).toBe('above\n🙂 top\nmiXddle\nend\nappended\n');
    expect(e.getCaret()).toBe(16);
    expect(inputs).toHaveLength(3);
    pressUndo(e);
    expect(e.getText()).toBe('🙂 top\nmiXddle\nend\n');
    pressUndo(e);
    expect(e.getText()).toBe('🙂 top\nmiddle\nend\n');
    e.applyEdits([]);
    expect(inputs).toHaveLength(5);
  });

  it('a snapshot keeps the text of its moment through later edits', () => {
    const { editor: e } = mountEditor();
    e.load('a\r\n🙂\n');
    const loaded = e.snapshot();
    e.setCaret(0);
    e.insertAtCaret('X');
    const typed = e.snapshot();
    expect(typed.toString()).toBe('Xa\r\n🙂\n');
    e.applyEdits([[0, 1, '']]);
    expect(loaded.toString()).toBe('a\r\n🙂\n');
    expect(typed.toString()).toBe('Xa\r\n🙂\n');
  });

  it('keeps the text byte for byte: CR, markup characters, surrogate pairs; offsets in UTF-16 units', () => {
    const { editor: e, inputs } = mountEditor();
    const note = 'a <b> & c\r\n😀x\n\n';
    e.load(note);
    expect(e.getText()).toBe(note);
    expect(inputs).toHaveLength(1);
    e.setCaret(13);
    expect(e.getCaret()).toBe(13);
    e.insertAtCaret('--');
    expect(e.getText()).toBe('a <b> & c\r\n😀--x\n\n');
    expect(e.getCaret()).toBe(15);
    e.setCaret(1e9);
    expect(e.getCaret()).toBe(e.getText().length);
    e.setCaret(-5);
    expect(e.getCaret()).toBe(0);
    e.setText('new');
    expect(e.getText()).toBe('new');
    expect(inputs).toHaveLength(3);
  });

  it('with text selected, the caret offset is where the selection starts', () => {
    const { editor: e } = mountEditor();
    e.load('one\ntwo');
    e.setCaret(7);
    const content = e.dom.querySelector('.cm-content')!;
    content.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', keyCode: 65, ctrlKey: true, bubbles: true, cancelable: true }));
    expect(e.getCaret()).toBe(0);
  });

  it('undo and redo step through edits but never undo the loaded note; each sends input', () => {
    const { editor: e, inputs } = mountEditor();
    e.load('loaded');
    pressUndo(e);
    expect(e.getText()).toBe('loaded');
    e.setCaret(6);
    e.insertAtCaret('!');
    expect(inputs).toHaveLength(2);
    pressUndo(e);
    expect(e.getText()).toBe('loaded');
    expect(inputs).toHaveLength(3);
    pressUndo(e, true);
    expect(e.getText()).toBe('loaded!');
    expect(inputs).toHaveLength(4);
  });

  it('the text follows every kind of edit exactly (kept current edit by edit, not rebuilt)', () => {
    const { editor: e } = mountEditor();
    e.load('one\r\ntwo\nthree');
    const expectText = (t: string) => expect(e.getText()).toBe(t);
    e.setCaret(3);
    e.insertAtCaret('\nnew line');
    expectText('one\nnew line\r\ntwo\nthree');
    e.setCaret(e.getText().length);
    e.insertAtCaret('');
    pressUndo(e);
    expectText('one\r\ntwo\nthree');
    e.setText('');
    expectText('');
    e.insertAtCaret('😀');
    expectText('😀');
  });
});

describe('whole characters and line ends', () => {
  it('each key makes exactly one edit, on whole characters and whole CRLF line ends', () => {
    // note, caret, keys, text after, caret after
    const cases: [string, number, string[], string, number][] = [
      ['top\n', 4, ['Enter'], 'top\n\n', 5],
      ['ab', 1, ['Enter', 'Enter'], 'a\n\nb', 3],
      ['one\r\ntwo\r\n', 3, ['Enter'], 'one\r\n\r\ntwo\r\n', 5],
      ['a\r\nb\r\nc\n', 1, ['Enter'], 'a\r\n\r\nb\r\nc\n', 3],
      ['a\r\nb\nc\n', 1, ['Enter'], 'a\n\r\nb\nc\n', 2],
      ['one\r\ntwo', 0, ['End'], 'one\r\ntwo', 3],
      ['one\r\ntwo', 5, ['End'], 'one\r\ntwo', 8],
      ['one\r\ntwo', 3, ['ArrowRight'], 'one\r\ntwo', 5],
      ['one\r\ntwo', 5, ['ArrowLeft'], 'one\r\ntwo', 3],
      ['one\r\ntwo', 5, ['Backspace'], 'onetwo', 3],
      ['one\r\ntwo', 3, ['Delete'], 'onetwo', 3],
      ['one\r\ntwo', 3, ['Backspace'], 'on\r\ntwo', 2],
      ['a😀b', 3, ['Backspace'], 'ab', 1],
      ['a😀b', 1, ['Delete'], 'ab', 1],
      ['a👍🏽b', 5, ['Backspace'], 'a👍b', 3], // a modifier goes first, whole, as in the browser
      ['    x', 4, ['Backspace'], '   x', 3],
    ];
    for (const [note, caret, keys, after, caretAfter] of cases) {
      const { editor: e, inputs } = mountEditor();
      e.load(note);
      e.setCaret(caret);
      for (const key of keys) press(e, key);
      const edits = after === note ? 0 : keys.length;
      expect([note, keys, e.getText(), e.getCaret(), inputs.length - 1]).toEqual([note, keys, after, caretAfter, edits]);
      e.destroy();
      editor = undefined;
    }
  });

  it('never puts the caret inside a character, and writes inserted line feeds as the note does', () => {
    const { editor: e } = mountEditor();
    e.load('one\r\ntwo\r\n😀');
    e.setCaret(4);
    expect(e.getCaret()).toBe(3);
    e.setCaret(11);
    expect(e.getCaret()).toBe(10);
    e.setCaret(3);
    e.insertAtCaret('\n--\n');
    expect(e.getText()).toBe('one\r\n--\r\n\r\ntwo\r\n😀');
    expect(e.lineBreak).toBe('\r\n');
    e.load('lf\n');
    expect(e.lineBreak).toBe('\n');
  });

  it('pasted text takes the note\'s line ends', () => {
    const cases: [note: string, pasted: string, after: string][] = [
      ['a\r\nb\r\n', 'x\ny\r\nz', 'x\r\ny\r\nza\r\nb\r\n'],
      ['a\nb\n', 'x\r\ny\nz', 'x\ny\nza\nb\n'],
    ];
    for (const [note, pasted, after] of cases) {
      const { editor: e } = mountEditor();
      e.load(note);
      const clipboardData = new DataTransfer();
      clipboardData.setData('text/plain', pasted);
      e.dom.querySelector('.cm-content')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData, bubbles: true, cancelable: true }));
      expect([note, e.getText()]).toEqual([note, after]);
      e.destroy();
      editor = undefined;
    }
  });
});

describe('the text and the lines in view', () => {
  // A small generator: the same random edits applied to the editor and to a CodeMirror document.
  let seed = 7;
  const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n + n) % n;
  it('match the document after random edits: inserts, deletions, replacements, several at once', () => {
    const { editor: e } = mountEditor();
    let doc = Text.of(['first line', '', 'third\r', 'x']);
    e.load(doc.toString());
    for (let round = 0; round < 60; round++) {
      const specs: { from: number; to: number; insert: string }[] = [];
      let pos = 0;
      for (let k = random(3) + 1; k > 0 && pos <= doc.length; k--) {
        const from = pos + random(Math.max(1, doc.length - pos + 1));
        if (from > doc.length) break;
        const to = from + random(Math.min(4, doc.length - from) + 1);
        specs.push({ from, to, insert: ['', 'a', '\n', 'b\nc', '😀', '\r\n'][random(6)] });
        pos = to + 1;
      }
      doc = ChangeSet.of(specs, doc.length, '\n').apply(doc);
      // Every other round asks for the text in between, so a stale copy would show.
      e.setText(doc.toString());
      if (round % 2) expect(e.getText()).toBe(doc.toString());
      expect(e.textLength).toBe(doc.length);
      const text = doc.toString();
      const line = random(doc.lines + 2);
      const count = random(4);
      expect(e.getLines(line, line + count)).toBe(text.slice(getLineStartOffset(text, line), getLineStartOffset(text, line + count)));
    }
  }, 30000);

  it.each([
    { text: '', from: 0, to: 3 },
    { text: 'one line', from: 0, to: 1 },
    { text: 'a\nb\n', from: 1, to: 2 },
    { text: 'a\nb\n', from: 2, to: 9 },
    { text: 'a\nb\n', from: 5, to: 9 },
    { text: '\n\n\n', from: 1, to: 3 },
    { text: 'x\r\ny\r\n', from: 0, to: 1 },
  ])('lines $from to $to of $text are the slice the line geometry gives', ({ text, from, to }) => {
    const { editor: e } = mountEditor();
    e.load(text);
    expect(e.getLines(from, to)).toBe(text.slice(getLineStartOffset(text, from), getLineStartOffset(text, to)));
  });
});

describe('line changes', () => {
  const DIVIDER = '_'.repeat(12);
  /** The 1-based date lines of the text's pages, read from scratch. */
  const pagesOf = (text: string) => {
    const lines = text.split('\n');
    return lines.flatMap((line, k) => (k + 1 < lines.length && isDivider(lines[k + 1]) && parsePageLine(line) ? [k + 1] : []));
  };
  let seed = 11;
  const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n + n) % n;

  it('keep a page index in step through random edits, several at once, undo and a new load', () => {
    const { editor: e } = mountEditor();
    const start = ['intro', 'Mar 1, 2026   9:00 AM', DIVIDER, 'a', 'Mar 2, 2026 1:00 PM\r', DIVIDER + '\r', 'b', 'c'].join('\n');
    e.load(start);
    let index = PageIndex.of(pagesOf(start).map((line_number) => ({ kind: 'page', line_number, date: '', time: '' })));
    let reloads = 0;
    e.onLineChanges((changes, readLines) => {
      if (!changes) {
        reloads++;
        index = PageIndex.of(pagesOf(e.getText()).map((line_number) => ({ kind: 'page', line_number, date: '', time: '' })));
        return;
      }
      for (const change of changes) index.apply(change, readLines);
    });
    const pieces = ['', 'x', '\n', `\nMar 3, 2026 8:00 AM\n${DIVIDER}\n`, `\n${DIVIDER}`, '\nApr 9, 2026  7:15 PM', '_', '\r\n', 'more text\nand more\n'];
    let withPages = 0;
    for (let round = 0; round < 200; round++) {
      const text = e.getText();
      const edits: [number, number, string][] = [];
      let pos = 0;
      for (let k = random(3) + 1; k > 0 && pos <= text.length; k--) {
        const from = pos + random(Math.max(1, text.length - pos + 1));
        if (from > text.length) break;
        const to = from + random(Math.min(8, text.length - from) + 1);
        edits.push([from, to, pieces[random(pieces.length)]]);
        pos = to + 1;
      }
      if (round % 7 === 6) pressUndo(e);
      else e.applyEdits(edits);
      expect(index.pages.map((p) => p.line), `round ${round}`).toEqual(pagesOf(e.getText()));
      if (pagesOf(e.getText()).length) withPages++;
    }
    // The edits made and broke pages all along, not only at the start.
    expect(withPages).toBeGreaterThan(150);
    e.load(start);
    expect(reloads).toBe(1);
    expect(index.pages.map((p) => p.line)).toEqual(pagesOf(start));
  }, 30000);
});

describe('the look the user chose', () => {
  it('sets the row height, font size and font, wraps and spell checks, and keeps them for a loaded note', () => {
    const { editor } = mountEditor();
    expect(editor.rowHeight).toBe(20);
    expect(editor.dom.querySelector('.cm-content')!.getAttribute('spellcheck')).toBe('false');
    editor.setLook({ textScale: 125, fontFamily: 'DejaVu Sans Mono', wrap: true, spellCheck: true });
    editor.load('one\ntwo\n');
    const content = editor.dom.querySelector('.cm-content')!;
    expect(editor.rowHeight).toBe(25);
    expect(editor.wraps).toBe(true);
    expect(editor.dom.style.getPropertyValue('--editor-row')).toBe('25px');
    expect(editor.dom.style.getPropertyValue('--editor-font')).toBe('"DejaVu Sans Mono", monospace');
    expect(content.classList.contains('cm-lineWrapping')).toBe(true);
    expect(content.getAttribute('spellcheck')).toBe('true');
    editor.setLook({ textScale: 50, fontFamily: 'monospace', wrap: false, spellCheck: false });
    expect(editor.rowHeight).toBe(10);
    expect(content.classList.contains('cm-lineWrapping')).toBe(false);
    expect(content.getAttribute('spellcheck')).toBe('false');
  });

  it.each([
    ['monospace', 'monospace'],
    ['Monospace', 'monospace'],
    ['Fira Code', '"Fira Code", monospace'],
    ['Odd "Name"\\', '"Odd \\"Name\\"\\\\", monospace'],
  ])('the family %s is written as %s', (family, css) => {
    expect(fontFamilyValue(family)).toBe(css);
  });
});
