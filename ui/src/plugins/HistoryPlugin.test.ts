import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invokeCoded, listen } from '../bridge';
import type { HostEvent } from '../bridge/protocol';
import { useStatusStore } from '../stores/status';
import { FakeEditor } from '../test/fakeEditor';
import { deferred, hostFailure, menuChoices, pluginHost } from '../test/context';
import { formatSizeChange, groupByDay, HistoryPlugin } from './HistoryPlugin';

vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn() }));

process.env.TZ = 'UTC';

const day1 = Date.UTC(2026, 11, 13, 9, 30, 0);
const day2 = Date.UTC(2026, 11, 14, 14, 5, 7);

describe('version list', () => {
  it.each([
    [12, '+12 B'],
    [-3, '−3 B'],
    [0, '±0 B'],
    [2048, '+2.0 kB'],
    [-3 * 1024 * 1024, '−3.0 MB'],
  ])('a size change of %d bytes reads %s', (delta, text) => {
    expect(formatSizeChange(delta)).toBe(text);
  });

  it('groups newest first by day, each row with its change against the version before it', () => {
    const days = groupByDay(
      [
        { id: 4, time: day2 + 1000, size: 110 },
        { id: 3, time: day2, size: 100 },
        { id: 2, time: day1 + 1000, size: 104 },
        { id: 1, time: day1, size: 100 },
      ],
      'en-GB',
    );
    expect(days.map((d) => d.day)).toEqual(['Mon, 14 Dec 2026', 'Sun, 13 Dec 2026']);
    expect(days[0].rows).toEqual([
      { id: 4, time: '14:05:08', change: '+10 B' },
      { id: 3, time: '14:05:07', change: '−4 B' },
    ]);
    expect(days[1].rows.map((r) => r.change)).toEqual(['+4 B', 'new']);
  });
});

describe('History panel', () => {
  let editor: FakeEditor;
  let plugin: HistoryPlugin;
  let versions: Record<number, string>;
  let chooseMenu: (id: string) => void;

  beforeEach(async () => {
    setActivePinia(createPinia());
    chooseMenu = menuChoices();
    versions = { 1: 'first', 2: 'first and second' };
    vi.mocked(invokeCoded).mockImplementation(async (cmd, args) => {
      if (cmd === 'list_versions')
        return [
          { id: 2, time: day2, size: 16 },
          { id: 1, time: day1, size: 5 },
        ];
      if (cmd === 'read_version') return versions[(args as { id: number }).id];
      throw `unexpected ${cmd}`;
    });
    editor = new FakeEditor('first and second');
    plugin = new HistoryPlugin();
    const { manager } = pluginHost(editor);
    manager.registerPlugin(plugin);
    await vi.waitFor(() => expect(listen).toHaveBeenCalled());
  });
  afterEach(() => {
    plugin.close();
    vi.useRealTimers();
  });

  const panel = () => document.querySelector('.history-panel');

  it('opens from its menu item, lists the versions and shows the one before the newest', async () => {
    vi.useFakeTimers();
    chooseMenu('history');
    // Past the debounce, and the frame that paints "Loading…" before the diff.
    await vi.advanceTimersByTimeAsync(200);
    vi.useRealTimers();
    await vi.waitFor(() => expect(plugin.selected?.id).toBe(1));
    const rows = [...panel()!.querySelectorAll<HTMLElement>('.history-version')];
    expect(rows.map((r) => r.dataset.id)).toEqual(['2', '1']);
    expect(rows[1].classList.contains('selected')).toBe(true);
    expect(panel()!.querySelector('.history-day')!.textContent).toContain('2026');
  });

  it('restores the chosen version as one edit of the note and closes', async () => {
    await plugin.open();
    const inputs = vi.fn();
    editor.on('input', inputs);
    plugin.restore();
    expect(editor.getText()).toBe('first');
    expect(inputs).toHaveBeenCalledTimes(1); // the autosave hears it like typing
    expect(panel()).toBeNull();
    expect(editor.focused).toBe(true);
  });

  it('Escape closes without touching the note', async () => {
    await plugin.open();
    panel()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(panel()).toBeNull();
    expect(editor.getText()).toBe('first and second');
  });

  it('a slow reply for an earlier choice never replaces the later one', async () => {
    await plugin.open();
    const slow = deferred<string>();
    vi.mocked(invokeCoded).mockImplementation(async (_cmd, args) =>
      (args as { id: number }).id === 2 ? slow.promise : versions[(args as { id: number }).id],
    );
    const first = plugin.select(2);
    await plugin.select(1);
    slow.resolve('first and second');
    await first;
    expect(plugin.selected?.id).toBe(1);
    plugin.restore();
    expect(editor.getText()).toBe('first');
  });

  it('says so when there is no history yet or it cannot be read', async () => {
    vi.mocked(invokeCoded).mockResolvedValueOnce([]);
    await plugin.open();
    expect(panel()!.querySelector('.history-message')!.textContent).toContain('No earlier versions');
    vi.mocked(invokeCoded).mockRejectedValueOnce(hostFailure('history', 'History is unavailable: disk I/O error'));
    await plugin.open();
    expect(panel()!.querySelector('.history-message')!.textContent).toBe('History is unavailable: disk I/O error');
    expect(panel()!.querySelector<HTMLButtonElement>('.history-restore')!.disabled).toBe(true);
  });

  it('shows a failure of the history in the top bar', () => {
    const handler = vi.mocked(listen).mock.calls.find(([event]) => event === 'history-error')![1];
    handler({ event: 'history-error', payload: 'The history could not be saved: disk full' } as HostEvent<string>);
    expect(useStatusStore().error).toBe('The history could not be saved: disk full');
  });
});
