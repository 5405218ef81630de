import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invoke } from '../bridge';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import { FakeEditor } from '../test/fakeEditor';
import { deferred, pluginHost } from '../test/context';
import { createNoteEditor, type MountedNoteEditor, type TextChange } from '../editor/noteEditor';
import { CursorPositionPlugin, UNKNOWN_BASE, throttleWithFinal } from './CursorPositionPlugin';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(async () => () => {}) }));
const invokeMock = vi.mocked(invoke);

function updateCalls(): string[] {
  return invokeMock.mock.calls
    .filter(([cmd]) => cmd === 'update_file')
    .map(([, args]) => (args as { content: string }).content);
}

// Plugins never unsubscribe; drop each test's window listeners so they do not leak into the next.
const windowListeners: Array<[string, EventListenerOrEventListenerObject]> = [];
const addWindowListener = window.addEventListener.bind(window);

beforeEach(() => {
  vi.spyOn(window, 'addEventListener').mockImplementation((type: string, listener: EventListenerOrEventListenerObject) => {
    windowListeners.push([type, listener]);
    addWindowListener(type, listener);
  });
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 2, 9, 15, 7, 0));
  setActivePinia(createPinia());
  localStorage.clear();
  invokeMock.mockReset();
});
afterEach(() => {
  for (const [type, listener] of windowListeners.splice(0)) window.removeEventListener(type, listener);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('throttleWithFinal', () => {
  it.each([
    { name: 'a lone call runs at once', calls: [0], runs: [0] },
    { name: 'a burst runs first and last, 500 ms apart', calls: [0, 100, 200, 300], runs: [0, 500] },
    { name: 'a call after a quiet spell runs at once', calls: [0, 700], runs: [0, 700] },
    { name: 'steady typing runs at most every 500 ms and ends with the last call', calls: [0, 150, 300, 450, 600, 750, 900, 1050], runs: [0, 500, 1000, 1500] },
    { name: 'the last call waits only what is left of the 500 ms', calls: [0, 499], runs: [0, 500] },
  ])('$name', async ({ calls, runs }) => {
    const start = Date.now();
    const seen: Array<{ at: number; arg: number }> = [];
    const throttled = throttleWithFinal((arg: number) => seen.push({ at: Date.now() - start, arg }), 500);
    for (const at of calls) {
      await vi.advanceTimersByTimeAsync(at - (Date.now() - start));
      throttled(at);
    }
    await vi.advanceTimersByTimeAsync(2000);
    expect(seen.map((s) => s.at)).toEqual(runs);
    // The final run carries the last call's arguments.
    expect(seen.at(-1)?.arg).toBe(calls.at(-1));
  });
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

describe('autosave', () => {
  it('saves text, line count and caret, and records the round trip', async () => {
    invokeMock.mockResolvedValue({ message: 'File updated successfully' });
    useConfigStore().setInspectorEnabled(true);
    const { status, editor, cursorChanges } = setup('ab');
    editor.setCaret(2);
    editor.type('\ncd');
    await vi.advanceTimersByTimeAsync(0);
    expect(invokeMock).toHaveBeenCalledWith('update_file', { filename: 'notes.txt', content: 'ab\ncd' });
    expect(status.lineCount).toBe(2);
    expect(localStorage.getItem('cursor')).toBe('5');
    expect(cursorChanges.at(-1)).toBe(5);
    expect(status.stats.saveAll.count).toBe(1);
  });

  it('counts lines only while the inspector shows them, and at once when it is switched on', async () => {
    invokeMock.mockResolvedValue({ message: 'ok' });
    const { status, editor } = setup('a\nb');
    // Before the first autosave there is no count, even with the inspector on.
    useConfigStore().setInspectorEnabled(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(status.lineCount).toBeUndefined();
    useConfigStore().setInspectorEnabled(false);
    await vi.advanceTimersByTimeAsync(0);
    editor.type('\nc');
    await vi.advanceTimersByTimeAsync(0);
    expect(status.lineCount).toBeUndefined();
    useConfigStore().setInspectorEnabled(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(status.lineCount).toBe(3);
    editor.type('\n');
    await vi.advanceTimersByTimeAsync(600);
    expect(status.lineCount).toBe(4);
  });

  it('keeps one update_file in flight and lands the newest text last', async () => {
    const replies = [deferred(), deferred(), deferred()];
    let call = 0;
    invokeMock.mockImplementation(() => replies[call++].promise);
    const { editor } = setup('');
    editor.type('a'); // sent at once
    await vi.advanceTimersByTimeAsync(600);
    editor.type('b'); // waits for the first reply
    await vi.advanceTimersByTimeAsync(600);
    editor.type('c'); // collapses with 'b'
    await vi.advanceTimersByTimeAsync(600);
    expect(updateCalls()).toEqual(['a']);
    replies[0].resolve({ message: 'ok' });
    await vi.advanceTimersByTimeAsync(0);
    expect(updateCalls()).toEqual(['a', 'abc']);
    replies[1].resolve({ message: 'ok' });
    await vi.advanceTimersByTimeAsync(2000);
    // Nothing changed since 'abc' landed: no further writes.
    expect(updateCalls()).toEqual(['a', 'abc']);
  });

  it('skips the write when the text has not changed since the last save, but keeps the caret', async () => {
    invokeMock.mockResolvedValue({ message: 'ok' });
    const { editor } = setup('one two');
    editor.dom.dispatchEvent(new MouseEvent('mouseup'));
    await vi.advanceTimersByTimeAsync(0);
    expect(updateCalls()).toEqual([]);
    editor.setCaret(3);
    await vi.advanceTimersByTimeAsync(600);
    editor.dom.dispatchEvent(new MouseEvent('mouseup'));
    await vi.advanceTimersByTimeAsync(0);
    expect(localStorage.getItem('cursor')).toBe('3');
    expect(updateCalls()).toEqual([]);
  });

  it('never writes a note that failed to load', async () => {
    invokeMock.mockResolvedValue({ message: 'ok' });
    localStorage.setItem('cursor', '4');
    const { editor } = setup('', false);
    editor.type('x');
    await vi.advanceTimersByTimeAsync(1000);
    window.dispatchEvent(new Event('beforeunload'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(updateCalls()).toEqual([]);
    expect(localStorage.getItem('cursor')).toBe('4');
  });

  it('shows a failing save and clears it once a later save succeeds', async () => {
    invokeMock.mockRejectedValueOnce('File not found').mockResolvedValue({ message: 'ok' });
    const { status, editor } = setup('');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    editor.type('a');
    await vi.advanceTimersByTimeAsync(0);
    expect(status.error).toBe('File not found');
    expect(status.saveStatus).toBe('Save failed');
    expect(status.stats.saveAll.count).toBe(0);
    // The next click sends the unsaved text again, though nothing was typed.
    await vi.advanceTimersByTimeAsync(600);
    editor.dom.dispatchEvent(new MouseEvent('mouseup'));
    await vi.advanceTimersByTimeAsync(0);
    expect(updateCalls()).toEqual(['a', 'a']);
    expect(status.error).toBe('');
    expect(status.saveStatus).toBe('');
  });

  it('leaves an error that something else showed after the save failure', async () => {
    invokeMock.mockRejectedValueOnce('File not found').mockResolvedValue({ message: 'ok' });
    const { status, editor } = setup('');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    editor.type('a');
    await vi.advanceTimersByTimeAsync(0);
    status.setError('Permission denied (os error 13)');
    await vi.advanceTimersByTimeAsync(600);
    editor.type('b');
    await vi.advanceTimersByTimeAsync(0);
    expect(status.error).toBe('Permission denied (os error 13)');
    expect(status.saveStatus).toBe('');
  });

  it.each(['beforeunload', 'pagehide'])('writes at once on %s, without waiting for the throttle', async (type) => {
    invokeMock.mockResolvedValue({ message: 'ok' });
    const { editor } = setup('');
    editor.type('a');
    await vi.advanceTimersByTimeAsync(100);
    editor.type('b');
    window.dispatchEvent(new Event(type));
    window.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(updateCalls()).toEqual(['a', 'ab']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(updateCalls()).toEqual(['a', 'ab']);
  });
});

type UpdateArgs = { filename: string; content?: string; base?: string; changes?: TextChange[]; revision?: string };

/**
 * Plays the host's update_file: the whole text, or changes against the last named text,
 * applied in UTF-16 offsets as the page counts them. `forget` drops the named text.
 */
function fakeHost() {
  const host = { text: '', name: '', forms: [] as Array<'whole' | 'changes'>, forget: () => (host.name = '') };
  invokeMock.mockImplementation(async (cmd, raw) => {
    const args = raw as UpdateArgs;
    if (cmd !== 'update_file') return null;
    if (args.content !== undefined) {
      host.forms.push('whole');
      host.text = args.content;
      host.name = args.revision ?? '';
    } else {
      host.forms.push('changes');
      if (!host.name || args.base !== host.name) throw UNKNOWN_BASE;
      let out = '';
      let pos = 0;
      for (const [from, to, insert] of args.changes ?? []) {
        out += host.text.slice(pos, from) + insert;
        pos = to;
      }
      host.text = out + host.text.slice(pos);
      host.name = args.revision ?? '';
    }
    return { message: 'File updated successfully' };
  });
  return host;
}

describe('autosave of changes only', () => {
  let real: MountedNoteEditor | undefined;
  afterEach(() => {
    real?.destroy();
    real = undefined;
    document.body.innerHTML = '';
  });

  function setupReal(text: string) {
    const status = useStatusStore();
    status.setFileLoaded(true);
    status.setNotesWritable(true);
    const parent = document.createElement('div');
    document.body.appendChild(parent);
    real = createNoteEditor(parent);
    real.load(text);
    // happy-dom's selection events re-enter CodeMirror's update once it has the focus.
    real.focus = () => {};
    const { context } = pluginHost(real);
    const plugin = new CursorPositionPlugin();
    plugin.initialize(context);
    return { editor: real, status };
  }

  async function edit(editor: MountedNoteEditor, at: number, text: string) {
    editor.setCaret(at);
    editor.insertAtCaret(text);
    await vi.advanceTimersByTimeAsync(600);
  }

  it('sends the whole text once, then only changes, and the host ends with the editor text', async () => {
    const host = fakeHost();
    const { editor } = setupReal('Grüße\r\nκόσμε 日本 😀 <&>\n');
    await vi.advanceTimersByTimeAsync(600);
    await edit(editor, 3, 'x');
    await edit(editor, editor.getText().length, '\nend 🎉');
    await edit(editor, 0, '');
    editor.setText('all new');
    await vi.advanceTimersByTimeAsync(600);
    await edit(editor, 0, '\r');
    expect(host.forms[0]).toBe('whole');
    expect(host.forms.slice(1)).toEqual(host.forms.slice(1).map(() => 'changes'));
    expect(host.forms.length).toBeGreaterThan(3);
    expect(host.text).toBe(editor.getText());
  });

  it('sends the whole text when the host no longer holds the base, and after a failed save', async () => {
    const host = fakeHost();
    const { editor, status } = setupReal('abc');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await vi.advanceTimersByTimeAsync(600);
    await edit(editor, 1, 'X');
    host.forget();
    await edit(editor, 2, 'Y');
    // The first save after loading sends the whole text: the host holds no named text yet.
    expect(host.forms).toEqual(['whole', 'changes', 'whole']);
    expect(host.text).toBe('aXYbc');
    expect(status.saveStatus).toBe('');

    const ok = invokeMock.getMockImplementation()!;
    invokeMock.mockImplementationOnce(async () => {
      throw 'File not found';
    });
    await edit(editor, 0, '1');
    expect(status.saveStatus).toBe('Save failed');
    invokeMock.mockImplementation(ok);
    await edit(editor, 0, '2');
    expect(host.forms.slice(3)).toEqual(['whole']);
    expect(host.text).toBe('21aXYbc');
    expect(status.saveStatus).toBe('');
  });

  it('sends the whole text when an edit splits a surrogate pair', async () => {
    const host = fakeHost();
    const { editor } = setupReal('a😀b');
    await vi.advanceTimersByTimeAsync(600);
    await edit(editor, 0, 'z');
    await edit(editor, 3, 'x'); // between the halves of the emoji
    await edit(editor, 0, 'y');
    expect(host.forms).toEqual(['whole', 'whole', 'changes']);
    expect(host.text).toBe(editor.getText());
  });
});

describe('restoreCursorPosition', () => {
  const text = 'l0\nl1\nl2\nl3\nl4';
  it.each([
    { name: 'first start (no key)', stored: null, text, caret: 0, scrollTop: 0 },
    { name: 'a stored offset', stored: '7', text, caret: 7, scrollTop: 40 },
    { name: 'digits then junk', stored: '7px', text, caret: 7, scrollTop: 40 },
    { name: 'not a number', stored: 'abc', text, caret: 0, scrollTop: 0 },
    { name: 'beyond the end of a shortened note', stored: '999', text, caret: text.length, scrollTop: 80 },
    { name: 'an empty note', stored: '12', text: '', caret: 0, scrollTop: 0 },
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
