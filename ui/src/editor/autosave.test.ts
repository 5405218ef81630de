import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invokeCoded } from '../bridge';
import type { TextChange } from '../bridge/protocol';
import { useStatusStore } from '../stores/status';
import { FakeEditor } from '../test/fakeEditor';
import { applyChanges } from '../test/changes';
import { deferred, FILE_NOT_FOUND, STALE_BASE, updateCalls } from '../test/context';
import { Autosave, throttleWithFinal } from './autosave';
import { createNoteEditor, type MountedNoteEditor } from './noteEditor';

vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn(async () => () => {}) }));
const invokeMock = vi.mocked(invokeCoded);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 2, 9, 15, 7, 0));
  setActivePinia(createPinia());
  invokeMock.mockReset();
});
afterEach(() => {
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

  it('asks a wait given as a function again at every call', async () => {
    const start = Date.now();
    const seen: number[] = [];
    let wait = 500;
    const throttled = throttleWithFinal(() => seen.push(Date.now() - start), () => wait);
    throttled();
    wait = 2000;
    await vi.advanceTimersByTimeAsync(600);
    throttled();
    await vi.advanceTimersByTimeAsync(3000);
    expect(seen).toEqual([0, 2000]);
  });

  it('flush cancels the pending run and runs at once with its own arguments', async () => {
    const seen: number[] = [];
    const throttled = throttleWithFinal((arg: number) => seen.push(arg), 500);
    throttled(1);
    throttled(2);
    throttled.flush(3);
    await vi.advanceTimersByTimeAsync(2000);
    expect(seen).toEqual([1, 3]);
  });
});

function setup(text = '', writable = true) {
  const status = useStatusStore();
  status.setNotesWritable(writable);
  const editor = new FakeEditor(text);
  const autosave = new Autosave(editor);
  return { status, editor, autosave };
}

describe('Autosave', () => {
  it('keeps one update_file in flight and lands the newest text last', async () => {
    const replies = [deferred(), deferred(), deferred()];
    let call = 0;
    invokeMock.mockImplementation(() => replies[call++].promise);
    const { editor, autosave } = setup('');
    editor.type('a');
    const first = autosave.save(); // sent at once
    editor.type('b');
    const second = autosave.save(); // waits for the first reply
    editor.type('c');
    const third = autosave.save(); // collapses with 'b'
    await vi.advanceTimersByTimeAsync(600);
    expect(updateCalls()).toEqual(['a']);
    replies[0].resolve({ message: 'ok' });
    await vi.advanceTimersByTimeAsync(0);
    expect(updateCalls()).toEqual(['a', 'abc']);
    replies[1].resolve({ message: 'ok' });
    expect(await Promise.all([first, second, third])).toEqual(['saved', 'saved', 'saved']);
    // Nothing changed since 'abc' landed: no further writes.
    expect(await autosave.save()).toBe('unchanged');
    await vi.advanceTimersByTimeAsync(2000);
    expect(updateCalls()).toEqual(['a', 'abc']);
  });

  it('writes nothing while saving is off', async () => {
    invokeMock.mockResolvedValue({ message: 'ok' });
    const { status, editor, autosave } = setup('', false);
    editor.type('x');
    expect(await autosave.save()).toBe('off');
    expect(updateCalls()).toEqual([]);
    status.setNotesWritable(true);
    expect(await autosave.save()).toBe('saved');
    expect(updateCalls()).toEqual(['x']);
  });

  it('shows a failing save and clears it once a later save succeeds', async () => {
    invokeMock.mockRejectedValueOnce(FILE_NOT_FOUND).mockResolvedValue({ message: 'ok' });
    const { status, editor, autosave } = setup('');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    editor.type('a');
    expect(await autosave.save()).toBe('failed');
    expect(status.error).toBe('File not found');
    expect(status.saveStatus).toBe('Save failed');
    // The next save sends the unsaved text again, though nothing was typed.
    expect(await autosave.save()).toBe('saved');
    expect(updateCalls()).toEqual(['a', 'a']);
    expect(status.error).toBe('');
    expect(status.saveStatus).toBe('');
  });

  it('leaves an error that something else showed after the save failure', async () => {
    invokeMock.mockRejectedValueOnce(FILE_NOT_FOUND).mockResolvedValue({ message: 'ok' });
    const { status, editor, autosave } = setup('');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    editor.type('a');
    await autosave.save();
    status.setError('Permission denied (os error 13)');
    editor.type('b');
    await autosave.save();
    expect(status.error).toBe('Permission denied (os error 13)');
    expect(status.saveStatus).toBe('');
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
      if (!host.name || args.base !== host.name) throw STALE_BASE;
      host.text = applyChanges(host.text, args.changes ?? []);
      host.name = args.revision ?? '';
    }
    return { message: 'File updated successfully' };
  });
  return host;
}

describe('Autosave interval', () => {
  it.each([
    { name: 'an empty note', size: 0, interval: 500 },
    { name: 'a note of a million characters', size: 1e6, interval: 500 },
    { name: 'ten million', size: 1e7, interval: 500 },
    { name: 'fifty million', size: 5e7, interval: 2500 },
    { name: 'a hundred million', size: 1e8, interval: 5000 },
    { name: 'six hundred million: never more than 5 s', size: 6e8, interval: 5000 },
    { name: 'over a billion', size: 1.2e9, interval: 5000 },
  ])('$name: $interval ms between saves', ({ size, interval }) => {
    const { editor, autosave } = setup();
    vi.spyOn(editor, 'textLength', 'get').mockReturnValue(size);
    expect(autosave.interval).toBe(interval);
  });

  /** One save of a typed key that takes `took` ms from sending to the reply; the interval after it. */
  async function intervalAfterSave({ editor, autosave }: ReturnType<typeof setup>, took: number) {
    invokeMock.mockImplementationOnce(async () => {
      await new Promise((resolve) => setTimeout(resolve, took));
      return { message: 'File updated successfully' };
    });
    editor.type('a');
    const saved = autosave.save();
    await vi.advanceTimersByTimeAsync(took);
    expect(await saved).toBe('saved');
    return autosave.interval;
  }

  it.each([
    { name: 'a quick save leaves the interval as it was', size: 6e8, took: 100, interval: 4900 },
    { name: 'a save of 1.5 s: the wait and the next save stay within 5 s', size: 6e8, took: 1500, interval: 3500 },
    { name: 'a save of 6 s: saves follow one another', size: 6e8, took: 6000, interval: 500 },
    { name: 'a small note keeps its interval', size: 1e6, took: 1500, interval: 500 },
  ])('$name', async ({ size, took, interval }) => {
    const saving = setup();
    vi.spyOn(saving.editor, 'textLength', 'get').mockReturnValue(size);
    expect(await intervalAfterSave(saving, took)).toBe(interval);
  });

  it('goes by the slowest of the last three saves', async () => {
    const saving = setup();
    vi.spyOn(saving.editor, 'textLength', 'get').mockReturnValue(6e8);
    const intervals: number[] = [];
    for (const took of [2000, 1000, 1000, 1000]) intervals.push(await intervalAfterSave(saving, took));
    expect(intervals).toEqual([3000, 3000, 3000, 4000]);
  });
});

describe('Autosave of changes only', () => {
  let real: MountedNoteEditor | undefined;
  afterEach(() => {
    real?.destroy();
    real = undefined;
    document.body.innerHTML = '';
  });

  function setupReal(text: string, loadedAs?: string) {
    const status = useStatusStore();
    status.setNotesWritable(true);
    const parent = document.createElement('div');
    document.body.appendChild(parent);
    real = createNoteEditor(parent);
    real.load(text, loadedAs);
    // happy-dom's selection events re-enter CodeMirror's update once it has the focus.
    real.focus = () => {};
    const editor = real;
    const autosave = new Autosave(editor);
    const edit = async (at: number, insert: string) => {
      editor.setCaret(at);
      editor.insertAtCaret(insert);
      await autosave.save();
    };
    return { editor, status, autosave, edit };
  }

  it('names the saved text only while the editor holds it unchanged', async () => {
    const host = fakeHost();
    const { editor, autosave, edit } = setupReal('one\r\n', 'loaded');
    expect(autosave.savedTextName()).toBe('loaded');
    await edit(0, 'x');
    expect(autosave.savedTextName()).toBe(host.name);
    editor.setCaret(0);
    editor.insertAtCaret('y');
    expect(autosave.savedTextName()).toBeNull();
    await autosave.settle();
    expect(autosave.savedTextName()).toBe(host.name);
    expect(host.text).toBe(editor.getText());
    host.forget();
    editor.setText('replaced');
    await autosave.settle();
    expect(autosave.savedTextName()).toBe(host.name);
    expect(host.text).toBe('replaced');
  });

  it('sends the whole text once, then only changes, and the host ends with the editor text', async () => {
    const host = fakeHost();
    const { editor: view, autosave, edit } = setupReal('Grüße\r\nκόσμε 日本 😀 <&>\n');
    await edit(3, 'x');
    await edit(view.getText().length, '\nend 🎉');
    await edit(0, '');
    view.setText('all new');
    await autosave.save();
    await edit(0, '\r');
    expect(host.forms[0]).toBe('whole');
    expect(host.forms.slice(1)).toEqual(host.forms.slice(1).map(() => 'changes'));
    expect(host.forms.length).toBeGreaterThan(3);
    expect(host.text).toBe(view.getText());
  });

  it('sends the whole text when the host no longer holds the base, after a failed save too', async () => {
    const host = fakeHost();
    const { status, edit } = setupReal('abc');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await edit(1, 'X');
    host.forget();
    await edit(2, 'Y');
    // The first save after loading sends the whole text: the host holds no named text yet.
    expect(host.forms).toEqual(['whole', 'changes', 'whole']);
    expect(host.text).toBe('aXYbc');
    expect(status.saveStatus).toBe('');

    // A failed save leaves the host with its text, or (failing after taking the changes in)
    // with none; the next save sends its changes against the text before the failed one.
    const ok = invokeMock.getMockImplementation()!;
    let text = 'aXYbc';
    for (const { forgets, forms } of [
      { forgets: true, forms: ['changes', 'whole'] },
      { forgets: false, forms: ['changes'] },
    ]) {
      invokeMock.mockImplementationOnce(async () => {
        if (forgets) host.forget();
        throw FILE_NOT_FOUND;
      });
      await edit(0, '1');
      expect(status.saveStatus).toBe('Save failed');
      invokeMock.mockImplementation(ok);
      const sent = host.forms.length;
      await edit(0, '2');
      text = '21' + text;
      expect(host.forms.slice(sent)).toEqual(forms);
      expect(host.text).toBe(text);
      expect(status.saveStatus).toBe('');
    }
  });

  it('sends only changes from the first save on when the note was read under a name', async () => {
    const host = fakeHost();
    const note = 'Grüße\r\n😀 <&>\n'.repeat(3);
    Object.assign(host, { text: note, name: 'read-1' });
    const { editor: view, edit } = setupReal(note, 'read-1');
    await edit(0, 'x');
    await edit(view.getText().length, '\nend');
    expect(host.forms).toEqual(['changes', 'changes']);
    expect(host.text).toBe(view.getText());
  });

  it('sends the whole text first when the host lost the note it read, or the note was not named', async () => {
    for (const { host, loadedAs, forms } of [
      { host: 'another-name', loadedAs: 'read-1', forms: ['changes', 'whole', 'changes'] },
      { host: '', loadedAs: undefined, forms: ['whole', 'changes'] },
    ]) {
      const played = fakeHost();
      Object.assign(played, { text: 'abc', name: host });
      const { editor: view, edit } = setupReal('abc', loadedAs);
      await edit(1, 'X');
      await edit(0, 'Y');
      expect(played.forms).toEqual(forms);
      expect(played.text).toBe(view.getText());
      real?.destroy();
    }
  });

  it('an edit aimed between the halves of a surrogate pair lands before the whole character', async () => {
    const host = fakeHost();
    const { editor: view, edit } = setupReal('a😀b');
    await edit(0, 'z');
    await edit(3, 'x'); // between the halves of the emoji
    await edit(0, 'y');
    expect(host.forms).toEqual(['whole', 'changes', 'changes']);
    expect(host.text).toBe('yzax😀b');
    expect(host.text).toBe(view.getText());
  });
});
