import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invokeCoded } from '../bridge';
import { FakeEditor } from '../test/fakeEditor';
import { deferred, menuChoices, NO_SUCH_FILE, pluginHost } from '../test/context';
import type { SearchMatch, SearchResult } from '../bridge/protocol';
import { PAGE_SIZE } from '../find/findController';
import { MATCH_MARK } from '../find/palette';
import { FindPlugin, escapeHtml } from './FindPlugin';
import { useStatusStore } from '../stores/status';
import { HostError } from '../bridge/errors';

vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn() }));
const invokeMock = vi.mocked(invokeCoded);
let chooseMenu: (id: string) => void;

const lines = Array.from({ length: 60 }, (_, i) => `line ${i + 1}`);
lines[9] = '  a <b> & c.d  ';
lines[19] = 'C.D and c.d but not cxd';
lines[29] = 'the end c.d';

function reply(lineNumbers: number[]): SearchResult {
  return {
    // The offsets are the host's; the list does not use them.
    matches: lineNumbers.map((n) => ({ line_number: n, start_char: 0, end_char: 0, line_content: lines[n - 1] })),
    total_matches: lineNumbers.length,
  };
}

/** A reply to a paged call over `total` matches, match i on line i + 1 (or as `line` says). */
function pagedReply(total: number, line = (i: number) => i + 1) {
  return async (_cmd: string, args?: Record<string, unknown>) => {
    const offset = Number(args?.offset ?? 0);
    const limit = Number(args?.limit ?? total);
    const matches: SearchMatch[] = [];
    for (let i = offset; i < Math.min(total, offset + limit); i++) matches.push({ line_number: line(i), start_char: 0, end_char: 0, line_content: `match ${i}` });
    return { matches, total_matches: total };
  };
}

async function openFind(text = lines.join('\n')) {
  const editor = Object.assign(new FakeEditor(text, 200), { showMatches: vi.fn(), flashLine: vi.fn() });
  const { context } = pluginHost(editor);
  const plugin = new FindPlugin();
  await plugin.initialize(context);
  chooseMenu('find');
  await vi.advanceTimersByTimeAsync(100);
  const ui = plugin.searchUI!;
  const type = async (value: string) => {
    ui.input.value = value;
    ui.input.dispatchEvent(new Event('input'));
    // The editor follows the list a frame later.
    await vi.advanceTimersByTimeAsync(50);
  };
  const key = async (k: string) => {
    const e = new KeyboardEvent('keydown', { key: k, cancelable: true });
    ui.input.dispatchEvent(e);
    await vi.advanceTimersByTimeAsync(0);
    return e;
  };
  const items = () => [...ui.container.querySelectorAll<HTMLElement>('.find-result-item')];
  const active = () => items().findIndex((i) => i.style.borderLeft.startsWith('3px solid'));
  return { editor, plugin, ui, type, key, items, active };
}

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  document.body.replaceChildren();
  invokeMock.mockReset();
  chooseMenu = menuChoices();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the find box', () => {
  it('is built once at the end of the body, hidden, styled through properties, and opened empty by the menu', async () => {
    const { ui } = await openFind();
    expect(document.body.lastElementChild).toBe(ui.container);
    expect(ui.container.className).toBe('find-search-container');
    expect(ui.container.getAttribute('style')).not.toBeNull(); // set via the style object, not markup
    expect(ui.container.style.display).toBe('block');
    expect(ui.input.placeholder).toBe('Search...');
    expect(ui.input.getAttribute('autocomplete')).toBe('off');
    expect(ui.input.spellcheck).toBe(false);
    expect(document.activeElement).toBe(ui.input);
  });

  it('sends the query as typed, case ignored, and clears on a blank one', async () => {
    const { type, ui } = await openFind();
    invokeMock.mockResolvedValue(reply([10]));
    await type(' c.d ');
    expect(invokeMock).toHaveBeenCalledWith('search_text', {
      filename: 'notes.txt',
      query: ' c.d ',
      caseSensitive: false,
      offset: 0,
      limit: PAGE_SIZE,
    });
    expect(ui.results).not.toBeNull();
    await type('   ');
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(ui.results).toBeNull();
    expect(ui.container.querySelector('.find-results')).toBeNull();
  });

  it('lists nothing from a note the editor could not load', async () => {
    const status = useStatusStore();
    status.setFileLoaded(true);
    status.setNotesWritable(false);
    const { type, items } = await openFind('');
    invokeMock.mockResolvedValue(reply([10]));
    await type('c.d');
    expect(invokeMock).not.toHaveBeenCalledWith('search_text', expect.anything());
    expect(items()).toEqual([]);
  });

  it.each([
    { found: [], text: 'No matches' },
    { found: [20], text: '1 match' },
    { found: [10, 20, 30], text: '3 matches' },
  ])('heads a list of $found.length with "$text"', async ({ found, text }) => {
    const { type, ui, items } = await openFind();
    invokeMock.mockResolvedValue(reply(found));
    await type('c.d');
    expect(ui.results!.firstElementChild!.textContent).toBe(text);
    expect(items().map((i) => [i.dataset.line, i.dataset.index])).toEqual(found.map((n, i) => [String(n), String(i)]));
  });

  it('shows lines trimmed and as text, marking literal occurrences whatever their case', async () => {
    const { type, ui, items } = await openFind();
    invokeMock.mockResolvedValue(reply([10, 20]));
    await type('c.d');
    const [first, second] = items();
    expect(first.textContent).toBe('Line 10: a <b> & c.d');
    expect(first.querySelector('strong')!.textContent).toBe('Line 10:');
    expect(first.querySelector('b')).toBeNull();
    expect(first.innerHTML).toContain('a &lt;b&gt; &amp; ');
    // "." matches only a full stop: "cxd" is not marked.
    expect([...second.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['C.D', 'c.d']);
    // Marked by the stylesheet's rule, in the list's colours.
    expect(second.querySelector('mark')!.classList.contains('find-match')).toBe(true);
    expect(ui.results!.style.getPropertyValue('--find-match-background')).toBe(MATCH_MARK.background);
  });

  it('escapes markup characters', () => {
    expect(escapeHtml('<a href="x">&amp;</a>')).toBe('&lt;a href="x"&gt;&amp;amp;&lt;/a&gt;');
  });

  it('centres the first match while typing keeps the focus, and the arrows wrap around', async () => {
    const { type, key, active, editor, ui } = await openFind();
    invokeMock.mockResolvedValue(reply([10, 20, 30]));
    await type('c.d');
    expect(editor.getCaret()).toBe(editor.getText().indexOf(lines[9]));
    expect(editor.scrollTop).toBe(9 * 20 - 100);
    expect(document.activeElement).toBe(ui.input);
    expect(active()).toBe(0);

    const up = await key('ArrowUp');
    expect(up.defaultPrevented).toBe(true);
    expect(active()).toBe(2);
    expect(editor.getCaret()).toBe(editor.getText().indexOf(lines[29]));
    expect(document.activeElement).toBe(ui.input);
    await key('ArrowDown');
    expect(active()).toBe(0);
    await key('ArrowDown');
    expect(active()).toBe(1);

    const enter = await key('Enter');
    expect(enter.defaultPrevented).toBe(true);
    expect(editor.getCaret()).toBe(editor.getText().indexOf(lines[19]));
    expect(editor.hasFocus()).toBe(true);
    expect(ui.container.style.display).toBe('none');
  });

  it('Escape, and Enter before any reply came, close the box and give the keyboard back where the caret was', async () => {
    const { type, key, editor, plugin, ui } = await openFind();
    const pending = deferred<SearchResult>();
    const cases: [closing: string, replied: boolean][] = [['Enter', false], ['Escape', false], ['Escape', true]];
    for (const [closing, replied] of cases) {
      plugin.hideSearch();
      editor.setCaret(5);
      editor.scrollTop = 20;
      plugin.showSearch();
      editor.focused = false;
      if (replied) invokeMock.mockResolvedValue(reply([30]));
      else invokeMock.mockReturnValue(pending.promise);
      await type('c.d');
      // A reply shows the first match, caret and all, while typing goes on.
      expect(editor.getCaret() !== 5).toBe(replied);
      expect((await key(closing)).defaultPrevented).toBe(true);
      expect([closing, replied, editor.getCaret(), editor.scrollTop, editor.hasFocus()]).toEqual([closing, replied, 5, 20, true]);
      expect(ui.container.style.display).toBe('none');
    }
  });

  it('keeps the last results when the box is closed and reopened', async () => {
    const { type, key, editor, plugin, ui } = await openFind();
    invokeMock.mockResolvedValue(reply([10, 20, 30]));
    await type('c.d');
    await key('ArrowDown');
    await key('Escape');
    expect(ui.results).toBeNull();
    plugin.showSearch();
    await key('Enter');
    expect(editor.getCaret()).toBe(editor.getText().indexOf(lines[9]));
  });

  it('jumps to a clicked line through a jumpToLine event, leaving the box open', async () => {
    const { type, items, editor, ui } = await openFind();
    invokeMock.mockResolvedValue(reply([10, 30]));
    await type('c.d');
    const jumps: number[] = [];
    ui.container.addEventListener('jumpToLine', (e) => jumps.push((e as CustomEvent<number>).detail));
    items()[1].querySelector('mark')!.click();
    expect(jumps).toEqual([30]);
    expect(editor.getCaret()).toBe(editor.getText().indexOf(lines[29]));
    expect(editor.hasFocus()).toBe(true);
    expect(ui.container.style.display).toBe('block');
  });

  it('writes a failed search to the console only', async () => {
    const { type, ui } = await openFind();
    invokeMock.mockRejectedValue(NO_SUCH_FILE);
    await type('x');
    expect(console.error).toHaveBeenCalledWith('Search error:', new HostError(NO_SUCH_FILE.error, 'not_found'));
    expect(ui.results).toBeNull();
  });

  it.each([
    { order: 'newest first', first: 'new' },
    { order: 'oldest first', first: 'old' },
  ])('shows only the newest query, whichever reply comes first ($order)', async ({ first }) => {
    const { type, ui } = await openFind();
    const old = deferred<SearchResult>();
    const latest = deferred<SearchResult>();
    invokeMock.mockReturnValueOnce(old.promise).mockReturnValueOnce(latest.promise);
    await type('c');
    await type('c.d');
    const settle = { old: () => old.resolve(reply([10, 20, 30, 40])), new: () => latest.resolve(reply([20])) };
    settle[first as 'old' | 'new']();
    await vi.advanceTimersByTimeAsync(0);
    if (first === 'old') expect(ui.results).toBeNull();
    settle[first === 'old' ? 'new' : 'old']();
    await vi.advanceTimersByTimeAsync(0);
    expect(ui.results!.firstElementChild!.textContent).toBe('1 match');
  });

  it('draws a few rows for many matches, keeps the active one in view and wraps to pages not yet fetched', async () => {
    const { type, key, items, active, editor, ui } = await openFind();
    const total = 100_000;
    invokeMock.mockImplementation(pagedReply(total, (i) => (i % 60) + 1));
    await type('match');
    expect(ui.results!.firstElementChild!.textContent).toBe('100000 matches');
    const drawn = items().length;
    expect(drawn).toBeGreaterThan(3);
    expect(drawn).toBeLessThan(40);

    const viewport = ui.container.querySelector<HTMLElement>('.find-results-viewport')!;
    const inView = () => {
      const row = items()[active()];
      const top = parseFloat(row.style.top);
      return top >= viewport.scrollTop && top + 48 <= viewport.scrollTop + Math.round(window.innerHeight * 0.7);
    };
    // Past the dozen rows the list shows.
    for (let i = 0; i < 14; i++) await key('ArrowDown');
    expect(items()[active()].dataset.index).toBe('14');
    expect(viewport.scrollTop).toBeGreaterThan(0);
    expect(inView()).toBe(true);
    expect(items().length).toBeLessThan(40);

    for (let i = 0; i < 15; i++) await key('ArrowUp');
    await vi.advanceTimersByTimeAsync(0);
    expect(invokeMock).toHaveBeenLastCalledWith('search_text', expect.objectContaining({ offset: 99_800, limit: PAGE_SIZE }));
    const last = items()[active()];
    expect([last.dataset.index, last.dataset.line, last.textContent]).toEqual(['99999', String((99_999 % 60) + 1), 'Line 40: match 99999']);
    expect(inView()).toBe(true);
    expect(editor.getCaret()).toBe(editor.getText().indexOf(lines[(99_999 % 60)]));
  }, 30_000);

  it('Enter on a match whose page has not come yet closes the box and lands on its line when it comes', async () => {
    const { type, key, editor, ui } = await openFind();
    const serve = pagedReply(1000, (i) => (i % 60) + 1);
    const late = deferred<SearchResult>();
    invokeMock.mockImplementation(async (cmd, args) => (Number(args?.offset) === 800 ? late.promise : serve(cmd, args)));
    await type('match');
    await key('ArrowUp');
    editor.focused = false;
    await key('Enter');
    expect([ui.container.style.display, editor.hasFocus()]).toEqual(['none', true]);
    late.resolve(await serve('search_text', { offset: 800, limit: PAGE_SIZE }));
    await vi.advanceTimersByTimeAsync(0);
    expect(editor.getCaret()).toBe(editor.getText().indexOf(lines[999 % 60]));
  });

  it('an arrow pressed before the editor followed the list is not undone by the first match', async () => {
    const { key, editor, ui } = await openFind();
    invokeMock.mockResolvedValue(reply([10, 20, 30]));
    ui.input.value = 'c.d';
    ui.input.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(0);
    await key('ArrowDown');
    await vi.advanceTimersByTimeAsync(50);
    expect(editor.getCaret()).toBe(editor.getText().indexOf(lines[19]));
  });

  it('fetches the next page as the list scrolls to it', async () => {
    const { type, items, ui } = await openFind();
    invokeMock.mockImplementation(pagedReply(1000));
    await type('match');
    expect(invokeMock).toHaveBeenCalledTimes(1);
    const viewport = ui.container.querySelector<HTMLElement>('.find-results-viewport')!;
    viewport.scrollTop = 210 * 48;
    viewport.dispatchEvent(new Event('scroll'));
    await vi.advanceTimersByTimeAsync(0);
    expect(invokeMock).toHaveBeenLastCalledWith('search_text', expect.objectContaining({ offset: 200, limit: PAGE_SIZE }));
    expect(items().map((i) => i.textContent)).toContain('Line 211: match 210');
  });

  it('marks the query in the text while open, flashes the jumped line, and Escape gives the keyboard back', async () => {
    const { type, key, editor } = await openFind();
    invokeMock.mockResolvedValue(reply([10, 20, 30]));
    editor.setCaret(7);
    await type('c.d');
    expect(editor.showMatches).toHaveBeenLastCalledWith('c.d');
    await key('ArrowDown');
    expect(editor.flashLine).toHaveBeenLastCalledWith(20);
    editor.focused = false;
    await key('Escape');
    expect(editor.showMatches).toHaveBeenLastCalledWith(null);
    expect(editor.hasFocus()).toBe(true);
  });

  it('never writes a reply to the console', async () => {
    const { type } = await openFind();
    invokeMock.mockResolvedValue(reply([10]));
    await type('c.d');
    expect(console.log).not.toHaveBeenCalled();
  });
});
