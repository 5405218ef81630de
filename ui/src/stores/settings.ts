import { defineStore } from 'pinia';
import { ref } from 'vue';
import { listen } from '../bridge';
import { changeSettings, getSettings } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import type { Settings, SettingsState } from '../bridge/protocol';

/** What every setting is until the user changes it. */
export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  text_scale: 100,
  line_wrap: false,
  font_family: 'monospace',
  spell_check: false,
  spell_languages: ['en_US'],
  color_scheme: 'system',
  start_in_background: false,
  history_budget_bytes: 500 * 1024 * 1024,
});

/** The text sizes Ctrl+plus and Ctrl+minus step through, in percent. */
export const TEXT_SCALE_STEPS = [50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300];

/** The next text size up (direction 1) or down (-1) from any size, within 50 to 300 %. */
export function nextTextScale(current: number, direction: 1 | -1): number {
  if (direction > 0) return TEXT_SCALE_STEPS.find((step) => step > current) ?? TEXT_SCALE_STEPS[TEXT_SCALE_STEPS.length - 1];
  return [...TEXT_SCALE_STEPS].reverse().find((step) => step < current) ?? TEXT_SCALE_STEPS[0];
}

/**
 * The user's settings. A change shows at once and is then saved; at most one save is in
 * flight and later changes follow it, so the file ends with the newest values. Changes
 * made in the file outside the app arrive as "settings-changed".
 */
export const useSettingsStore = defineStore('settings', () => {
  const values = ref<Settings>({ ...DEFAULT_SETTINGS, spell_languages: [...DEFAULT_SETTINGS.spell_languages] });
  const file = ref('');
  /** Why the settings file is not used; empty when it is. */
  const problem = ref('');
  /** Why the last change could not be saved; empty when it was. */
  const saveError = ref('');
  const dictionaries = ref<string[]>([]);
  const backgroundStart = ref(false);

  let pending: Partial<Settings> = {};
  let sending: Partial<Settings> | null = null;

  /** Takes the host's state; values changed here and not saved yet stay as shown. */
  function take(state: SettingsState) {
    values.value = { ...state.settings, ...(sending ?? {}), ...pending };
    file.value = state.file;
    problem.value = state.problem ?? '';
    dictionaries.value = state.dictionaries;
    backgroundStart.value = state.background_start;
  }

  let loading: Promise<void> | undefined;
  /** Reads the settings and follows their changes; once per page. */
  function load(): Promise<void> {
    loading ??= (async () => {
      try {
        await listen('settings-changed', (e) => take(e.payload));
        take(await getSettings());
      } catch (error) {
        console.error('Reading the settings failed:', error);
      }
    })();
    return loading;
  }

  async function flush() {
    if (sending || Object.keys(pending).length === 0) return;
    sending = pending;
    pending = {};
    try {
      const state = await changeSettings(sending);
      saveError.value = '';
      sending = null;
      take(state);
    } catch (error) {
      sending = null;
      saveError.value = `The settings could not be saved: ${errorText(error)}`;
      console.error('Saving the settings failed:', error);
    }
    await flush();
  }

  /** Shows the changes at once and saves them. */
  function change(changes: Partial<Settings>): Promise<void> {
    values.value = { ...values.value, ...changes };
    pending = { ...pending, ...changes };
    return flush();
  }

  return { values, file, problem, saveError, dictionaries, backgroundStart, load, change, take };
});
