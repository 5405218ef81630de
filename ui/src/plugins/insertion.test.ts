import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { useStatusStore } from '../stores/status';
import { FakeEditor } from '../test/fakeEditor';
import { menuChoices, pluginHost } from '../test/context';
import { DatedBlankPagePlugin, datedPageText } from './DatedBlankPagePlugin';
import { formatDate, formatEntryTime, formatTime } from './formats';
import { SpacesForTabPlugin } from './SpacesForTabPlugin';
import { TimeEntryPlugin } from './TimeEntryPlugin';

vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn() }));

// Chooses a menu item as the host would, for the plugins started in this test.
let chooseMenu: (id: string) => void;

// A fixed zone; the clock is set with local-time dates so the checks hold in any zone.
process.env.TZ = 'America/New_York';
// The platform may separate "PM" with a narrow no-break space; compare it as a space.
const plain = (s: string) => s.replace(/\u202f/g, ' ');

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  chooseMenu = menuChoices();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('formats', () => {
  it.each([
    { at: new Date(2025, 2, 9, 15, 7), date: 'Mar 9, 2025', time: '3:07 PM', entry: ' 3:07 PM        ' },
    { at: new Date(2025, 11, 31, 12, 30), date: 'Dec 31, 2025', time: '12:30 PM', entry: '12:30 PM        ' },
    { at: new Date(2024, 0, 5, 9, 5), date: 'Jan 5, 2024', time: '9:05 AM', entry: ' 9:05 AM        ' },
    { at: new Date(2024, 6, 4, 0, 0), date: 'Jul 4, 2024', time: '12:00 AM', entry: '12:00 AM        ' },
  ])('$time on $date', ({ at, date, time, entry }) => {
    expect(formatDate(at)).toBe(date);
    expect(plain(formatTime(at))).toBe(time);
    expect(plain(formatEntryTime(at))).toBe(entry);
    expect(formatEntryTime(at)).toHaveLength(16);
  });
});

describe('DatedBlankPagePlugin', () => {
  const at = new Date(2025, 2, 9, 15, 7);
  const head = '\n'.repeat(10) + '\nMar 9, 2025          3:07 PM\n' + '_'.repeat(80) + '\n\n';

  it.each([
    { height: 400, trailing: 16 },
    { height: 410, trailing: 16 },
    { height: 60, trailing: 0 },
  ])('appends the page to the end for an editor $height px high', async ({ height, trailing }) => {
    vi.setSystemTime(at);
    const old = 'first line\nlast line';
    const editor = new FakeEditor(old, height);
    editor.setCaret(3);
    const inputs = vi.fn();
    editor.on('input', inputs);
    const { context } = pluginHost(editor);
    const plugin = new DatedBlankPagePlugin();
    await plugin.initialize(context);

    expect(plugin.visibleLineCount(context)).toBe(Math.floor(height / 20));
    chooseMenu('insert_time'); // another plugin's item
    chooseMenu('new_dated_page');
    chooseMenu('new_dated_page');
    await vi.advanceTimersByTimeAsync(99);
    expect(editor.getText()).toBe(old);
    await vi.advanceTimersByTimeAsync(1);

    expect(plain(editor.getText())).toBe(old + head + '\n'.repeat(trailing));
    expect(editor.getCaret()).toBe(old.length + head.length);
    expect(editor.scrollTop).toBe(editor.scrollHeight - editor.clientHeight);
    expect(inputs).toHaveBeenCalledTimes(1);
    expect(useStatusStore().stats['blank-page'].count).toBe(1);
  });

  it('puts the date line at the top of a view scrolled to the bottom', () => {
    vi.setSystemTime(at);
    const { head: h, tail } = datedPageText(new Date(), 20);
    const fromDateLine = (h + tail).split('\n').slice(11);
    expect(fromDateLine).toHaveLength(20);
    expect(plain(fromDateLine[0])).toBe('Mar 9, 2025          3:07 PM');
  });
});

describe('TimeEntryPlugin', () => {
  it('inserts an entry at the caret, replacing the selection', async () => {
    vi.setSystemTime(new Date(2025, 2, 9, 12, 30));
    const editor = new FakeEditor('keep SELECTED keep');
    editor.select(5, 13);
    const { context } = pluginHost(editor);
    await new TimeEntryPlugin().initialize(context);
    chooseMenu('insert_time');
    await vi.advanceTimersByTimeAsync(100);
    const entry = '\n\n---12:30 PM        \n';
    expect(plain(editor.getText())).toBe('keep ' + entry + ' keep');
    expect(editor.getCaret()).toBe(5 + entry.length);
  });

  it('writes into the note even while the focus is in another field', async () => {
    vi.setSystemTime(new Date(2025, 2, 9, 15, 7));
    const field = document.createElement('input');
    document.body.appendChild(field);
    field.focus();
    const editor = new FakeEditor('ab');
    editor.setCaret(1);
    const { context } = pluginHost(editor);
    await new TimeEntryPlugin().initialize(context);
    chooseMenu('insert_time');
    await vi.advanceTimersByTimeAsync(100);
    expect(field.value).toBe('');
    expect(plain(editor.getText())).toBe('a\n\n--- 3:07 PM        \nb');
    field.remove();
  });
});

describe('SpacesForTabPlugin', () => {
  const tab = (editor: FakeEditor, shiftKey = false) => {
    const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true });
    editor.dom.dispatchEvent(e);
    return e;
  };

  it('types four spaces at once for every press, Shift or not, in order with the keys around it', () => {
    const editor = new FakeEditor('ab');
    editor.setCaret(1);
    const { context } = pluginHost(editor);
    new SpacesForTabPlugin().initialize(context);
    const presses = [tab(editor), tab(editor, true)];
    editor.type('x');
    presses.push(tab(editor));
    expect(presses.every((e) => e.defaultPrevented)).toBe(true);
    expect(editor.getText()).toBe('a        x    b');
    expect(editor.getCaret()).toBe(14);
  });

  it('replaces a selection and leaves other keys alone', () => {
    const editor = new FakeEditor('a-----b');
    editor.select(1, 6);
    const { context } = pluginHost(editor);
    new SpacesForTabPlugin().initialize(context);
    const other = new KeyboardEvent('keydown', { key: 'a', cancelable: true });
    editor.dom.dispatchEvent(other);
    expect(other.defaultPrevented).toBe(false);
    tab(editor);
    expect(editor.getText()).toBe('a    b');
  });
});
