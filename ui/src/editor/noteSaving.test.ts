import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invokeCoded } from '../bridge';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import { FakeEditor } from '../test/fakeEditor';
import { hostFailure, pluginHost, updateCalls } from '../test/context';
import { CursorPositionPlugin } from '../plugins/CursorPositionPlugin';
import { NoteSaving } from './noteSaving';

vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn(async () => () => {}) }));
const invokeMock = vi.mocked(invokeCoded);

// The saving never unsubscribes; drop each test's window listeners so they do not leak into the next.
const windowListeners: Array<[string, EventListenerOrEventListenerObject]> = [];
const addWindowListener = window.addEventListener.bind(window);

beforeEach(() => {
  vi.spyOn(window, 'addEventListener').mockImplementation((type: string, listener: EventListenerOrEventListenerObject) => {
    windowListeners.push([type, listener]);
    addWindowListener(type, listener);
  });
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 2, 9, 15, 7, 0));
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((paint) => setTimeout(() => paint(Date.now()), 16) as unknown as number);
  setActivePinia(createPinia());
  localStorage.clear();
  invokeMock.mockReset();
});
afterEach(() => {
  for (const [type, listener] of windowListeners.splice(0)) window.removeEventListener(type, listener);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// A save starts once the frame of the key or click that set it off is painted: here a
// frame comes 16 ms after it is asked for, and the save follows in the next task.
const FRAME_MS = 17;
const painted = () => vi.advanceTimersByTimeAsync(FRAME_MS);

function setup(text = 'hello\nworld\n', writable = true) {
  const status = useStatusStore();
  status.setFileLoaded(true);
  status.setNotesWritable(writable);
  const editor = new FakeEditor(text);
  const { context } = pluginHost(editor);
  const cursorChanges: unknown[] = [];
  context.on('cursorChange', (offset) => cursorChanges.push(offset));
  // As the editor page starts them: the saving first, then the plugins.
  const saving = new NoteSaving(editor, context);
  const plugin = new CursorPositionPlugin();
  plugin.initialize(context);
  return { status, editor, plugin, saving, cursorChanges };
}

describe('autosave', () => {
  it.each([
    { name: 'a short note saves again after 500 ms', size: 12, second: 500 },
    { name: 'a note of a hundred million characters waits 5 s', size: 1e8, second: 5000 },
  ])('$name', async ({ size, second }) => {
    const { editor } = setup();
    vi.spyOn(editor, 'textLength', 'get').mockReturnValue(size);
    const start = Date.now();
    const saves: number[] = [];
    invokeMock.mockImplementation(async () => {
      saves.push(Date.now() - start);
      return { message: 'File updated successfully' };
    });
    editor.type('a');
    await vi.advanceTimersByTimeAsync(100);
    editor.type('b');
    await vi.advanceTimersByTimeAsync(6000);
    expect(saves).toEqual([0, second].map((at) => at + FRAME_MS));
  });

  it('saves text, line count and caret, and records the round trip', async () => {
    invokeMock.mockResolvedValue({ message: 'File updated successfully' });
    useConfigStore().setInspectorEnabled(true);
    const { status, editor, cursorChanges } = setup('ab');
    editor.setCaret(2);
    editor.type('\ncd');
    // Nothing of it in the key's own task: the key's frame is painted first.
    await vi.advanceTimersByTimeAsync(0);
    expect(invokeMock).not.toHaveBeenCalledWith('update_file', expect.anything());
    expect(localStorage.getItem('cursor')).toBeNull();
    await painted();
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
    await painted();
    expect(status.lineCount).toBeUndefined();
    useConfigStore().setInspectorEnabled(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(status.lineCount).toBe(3);
    editor.type('\n');
    await vi.advanceTimersByTimeAsync(600);
    expect(status.lineCount).toBe(4);
  });

  it('skips the write when the text has not changed since the last save, but keeps the caret', async () => {
    invokeMock.mockResolvedValue({ message: 'ok' });
    const { editor } = setup('one two');
    editor.dom.dispatchEvent(new MouseEvent('mouseup'));
    await painted();
    expect(updateCalls()).toEqual([]);
    editor.setCaret(3);
    await vi.advanceTimersByTimeAsync(600);
    editor.dom.dispatchEvent(new MouseEvent('mouseup'));
    await painted();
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

  it('records no round trip for a failed save, and the next click sends the text again', async () => {
    // A full disk: the note is followed here, so a note gone from disk would be a notice instead.
    invokeMock.mockRejectedValueOnce(hostFailure('os_error', 'No space left on device (os error 28)')).mockResolvedValue({ message: 'ok' });
    const { status, editor } = setup('');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    editor.type('a');
    await painted();
    expect(status.saveStatus).toBe('Save failed');
    expect(status.stats.saveAll.count).toBe(0);
    await vi.advanceTimersByTimeAsync(600);
    editor.dom.dispatchEvent(new MouseEvent('mouseup'));
    await painted();
    expect(updateCalls()).toEqual(['a', 'a']);
    expect(status.saveStatus).toBe('');
    expect(status.stats.saveAll.count).toBe(1);
  });

  it.each([
    { type: 'beforeunload', keys: ['a', 'b'], sent: ['a', 'ab'] },
    { type: 'pagehide', keys: ['a', 'b'], sent: ['a', 'ab'] },
    // The first key's save still waits for its frame when the window closes.
    { type: 'beforeunload', keys: ['a'], sent: ['a'] },
    { type: 'pagehide', keys: ['a'], sent: ['a'] },
  ])('writes $keys at once on $type, without waiting for the throttle or a frame', async ({ type, keys, sent }) => {
    invokeMock.mockResolvedValue({ message: 'ok' });
    const { editor } = setup('');
    for (const [i, key] of keys.entries()) {
      if (i > 0) await vi.advanceTimersByTimeAsync(100);
      editor.type(key);
    }
    window.dispatchEvent(new Event(type));
    window.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(updateCalls()).toEqual(sent);
    await vi.advanceTimersByTimeAsync(1000);
    expect(updateCalls()).toEqual(sent);
  });
});
