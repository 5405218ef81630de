import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), invokeCoded: vi.fn(), listen: vi.fn() }));
vi.mock('../bridge', () => bridge);

import type { Settings, SettingsState } from '../bridge/protocol';
import { DEFAULT_SETTINGS, nextTextScale, useSettingsStore } from './settings';

function state(settings: Partial<Settings>, problem: string | null = null): SettingsState {
  return { settings: { ...DEFAULT_SETTINGS, ...settings }, file: '/c/settings.json', problem, dictionaries: ['en_US'], background_start: false };
}

beforeEach(() => {
  setActivePinia(createPinia());
  vi.resetAllMocks();
});

describe('text size steps', () => {
  it.each([
    [100, 1, 110],
    [100, -1, 90],
    [300, 1, 300],
    [50, -1, 50],
    [112, 1, 125],
    [112, -1, 110],
  ] as const)('from %i in direction %i is %i', (from, direction, to) => {
    expect(nextTextScale(from, direction)).toBe(to);
  });
});

describe('settings store', () => {
  it('shows a change at once and saves one change at a time, ending with the newest', async () => {
    const replies: ((s: SettingsState) => void)[] = [];
    bridge.invokeCoded.mockImplementation((_cmd: string, args: { changes: Partial<Settings> }) => {
      return new Promise<SettingsState>((resolve) => replies.push(() => resolve(state(args.changes))));
    });
    const settings = useSettingsStore();
    const first = settings.change({ text_scale: 110 });
    expect(settings.values.text_scale).toBe(110);
    void settings.change({ text_scale: 125 });
    void settings.change({ line_wrap: true });
    expect(settings.values).toMatchObject({ text_scale: 125, line_wrap: true });
    expect(bridge.invokeCoded).toHaveBeenCalledTimes(1);
    // The reply to the first save does not take back what was changed since.
    replies[0](state({}));
    await vi.waitFor(() => expect(bridge.invokeCoded).toHaveBeenCalledTimes(2));
    expect(bridge.invokeCoded).toHaveBeenLastCalledWith('change_settings', { changes: { text_scale: 125, line_wrap: true } });
    expect(settings.values).toMatchObject({ text_scale: 125, line_wrap: true });
    replies[1](state({}));
    await first;
    expect(bridge.invokeCoded).toHaveBeenCalledTimes(2);
    expect(settings.values).toMatchObject({ text_scale: 125, line_wrap: true });
  });

  it('takes outside changes and reports a bad file and a failed save', async () => {
    let handler: (e: { payload: SettingsState }) => void = () => {};
    bridge.listen.mockImplementation(async (_event: string, h: typeof handler) => {
      handler = h;
      return () => {};
    });
    bridge.invokeCoded.mockResolvedValueOnce(state({}, 'The settings file /c/settings.json cannot be used (x)'));
    const settings = useSettingsStore();
    await settings.load();
    expect(settings.problem).toContain('/c/settings.json');
    handler({ payload: state({ text_scale: 200 }) });
    expect(settings.values.text_scale).toBe(200);
    expect(settings.problem).toBe('');
    bridge.invokeCoded.mockRejectedValueOnce({ error: 'Permission denied (os error 13)', code: 'os_error' });
    await settings.change({ color_scheme: 'dark' });
    expect(settings.saveError).toBe('The settings could not be saved: Permission denied (os error 13)');
  });
});
