import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invokeCoded, listen } from '../bridge';
import type { HostEvent } from '../bridge/protocol';
import { FakeEditor } from '../test/fakeEditor';
import { pluginHost } from '../test/context';
import { followCaptures } from './captures';
import { DatedBlankPagePlugin } from './DatedBlankPagePlugin';
import { TimeEntryPlugin } from './TimeEntryPlugin';

vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn() }));

beforeEach(() => setActivePinia(createPinia()));

describe('followCaptures', () => {
  it('performs what launches asked for at the end of the note, those asked before it started first', async () => {
    const queued = [['insert_time', 'unknown_id'], ['new_dated_page']];
    vi.mocked(invokeCoded).mockImplementation(async (cmd) => (cmd === 'take_captures' ? (queued.shift() ?? []) : null));
    let capture: ((e: HostEvent) => void) | undefined;
    vi.mocked(listen).mockImplementation(async (event, handler) => {
      if (event === 'capture') capture = handler as (e: HostEvent) => void;
      return () => {};
    });
    const editor = new FakeEditor('one\ntwo\n', 400);
    editor.setCaret(2);
    const { context } = pluginHost(editor);
    const entry = new TimeEntryPlugin();
    const page = new DatedBlankPagePlugin();
    const focus = vi.spyOn(editor, 'focus');

    await followCaptures(context, [entry, page]);
    expect(editor.getText()).toMatch(/^one\ntwo\n\n\n---.{16}\n$/);
    expect(editor.getCaret()).toBe(editor.textLength);
    expect(focus).toHaveBeenCalled();

    const before = editor.getText();
    capture?.({ event: 'capture', payload: null });
    await vi.waitFor(() => expect(editor.getText().length).toBeGreaterThan(before.length));
    expect(editor.getText().startsWith(before)).toBe(true);
    expect(editor.getText().slice(before.length)).toMatch(/^\n{11}.+\n_{80}\n\n/);
  });
});
