import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invokeCoded, listen } from '../bridge';
import type { HistoryStatus, HostEvent } from '../bridge/protocol';
import { useStatusStore } from '../stores/status';
import { FakeEditor } from '../test/fakeEditor';
import { deferred, hostFailure, menuChoices, pluginHost } from '../test/context';
import { formatSizeChange, groupSessions, HistoryPlugin } from './HistoryPlugin';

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
});

const SET_ASIDE = 'The history was damaged (file is not a database), so it was kept as /s/h.broken-1';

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
      if (cmd === 'history_status') return { serial: 1, problem: '', setAside: SET_ASIDE };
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

  it('shows what the history told before the page listened, then every newer change, until it clears', async () => {
    const status = useStatusStore();
    // Asked for once listening: the host had set a damaged store aside at start.
    await vi.waitFor(() => expect(status.historySetAside).toBe(SET_ASIDE));
    const handler = vi.mocked(listen).mock.calls.filter(([event]) => event === 'history-status').at(-1)![1];
    const tell = (serial: number, problem: string) =>
      handler({ event: 'history-status', payload: { serial, problem, setAside: status.historySetAside } } as HostEvent<HistoryStatus>);
    tell(3, 'The history could not be saved: database or disk is full (the note itself was saved)');
    expect(status.historyProblem).toContain('disk is full');
    tell(2, 'an older report, arriving late');
    expect(status.historyProblem).toContain('disk is full');
    tell(4, '');
    expect(status.historyProblem).toBe('');
    status.dismissHistorySetAside();
    expect(status.historySetAside).toBe('');
  });
});

describe('writing sessions', () => {
  const minute = 60 * 1000;
  const start = new Date(2026, 11, 14, 14, 0).getTime();
  // Newest first: a session of three saves, a pause of exactly five minutes, a session of two.
  const versions = [
    { id: 5, time: start + 30 * minute, size: 160 },
    { id: 4, time: start + 26 * minute, size: 150 },
    { id: 3, time: start + 22 * minute, size: 120 },
    { id: 2, time: start + 17 * minute, size: 110 },
    { id: 1, time: start, size: 100 },
  ];

  it('a pause of five minutes or more starts a new session, each with its span and size change', () => {
    const [day] = groupSessions(versions, 'en-GB');
    expect(day.sessions).toEqual([
      { first: 0, last: 2, span: '14:22–14:30', change: '+50 B' },
      { first: 3, last: 3, span: '14:17', change: '+10 B' },
      { first: 4, last: 4, span: '14:00', change: 'new' },
    ]);
  });

  it('a year of saves groups at once', () => {
    const year: { id: number; time: number; size: number }[] = [];
    for (let k = 0; k < 20_000; k++) year.push({ id: 20_000 - k, time: start - k * 2 * minute, size: 1000 + k });
    const days = groupSessions(year, 'en-GB');
    expect(days.flatMap((d) => d.sessions)).toHaveLength(1);
    const sparse = year.map((v, k) => ({ ...v, time: start - k * 10 * minute }));
    expect(groupSessions(sparse, 'en-GB').reduce((n, d) => n + d.sessions.length, 0)).toBe(20_000);
  });
});
