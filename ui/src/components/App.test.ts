import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';

// The host, played by a table of replies and a record of calls.
const host = vi.hoisted(() => ({
  replies: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  calls: [] as [string, Record<string, unknown>][],
}));
vi.mock('../bridge', () => ({
  invokeCoded: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    // The path service answers without being recorded: the tests follow the note's commands.
    if (cmd === 'shell:path.document_dir') return '/home/u/Documents';
    if (cmd === 'shell:path.join') return (args.parts as string[]).join('/');
    host.calls.push([cmd, args]);
    const reply = host.replies[cmd];
    // A read that asks for the note's version gets the text with one.
    if (cmd === 'read_file' && args.withIdentity && reply) return { content: await reply(args), identity: '1-2-3-4' };
    return reply ? reply(args) : { message: 'ok' };
  }),
  listen: vi.fn(async () => () => {}),
  convertFileSrc: (p: string) => 'asset://localhost/' + encodeURIComponent(p),
}));

import App from './App.vue';
import MediaPanel from './MediaPanel.vue';
import DragDropOverlay from './DragDropOverlay.vue';
import type { PluginManager } from '../plugins/PluginManager';
import { createAppRouter } from '../router';
import { nextPaint } from '../editor/afterPaint';
import { noteEditorOf } from '../editor/noteEditor';
import { useStatusStore } from '../stores/status';
import { useConfigStore } from '../stores/config';
import { NO_SUCH_FILE, hostFailure } from '../test/context';

const WELCOME = 'Welcome to your new notes file!\n\n';
let wrapper: VueWrapper | undefined;

/** Mounts the app; beforeMount runs once the stores exist, before the first render. */
async function start(beforeMount?: () => void) {
  const pinia = createPinia();
  setActivePinia(pinia);
  beforeMount?.();
  const router = createAppRouter();
  wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body });
  await router.push('/');
  await router.isReady();
  for (let i = 0; i < 5; i++) await flushPromises();
  return wrapper;
}

function commands() {
  return host.calls.map(([cmd]) => cmd);
}

beforeEach(() => {
  host.replies = {};
  host.calls = [];
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('idle', () => {
  it('keeps no timer running once the note is loaded and shown: nothing polls', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    host.replies.read_file = () => 'one\ntwo\n';
    const repeating = vi.spyOn(window, 'setInterval');
    await start();
    // Start-up's own one-shot timers (the scan debounce, the save throttle, Vue's
    // development hook) run out; after that nothing is pending, a minute later neither.
    await vi.advanceTimersByTimeAsync(5000);
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(60000);
    expect(vi.getTimerCount()).toBe(0);
    expect(repeating).not.toHaveBeenCalled();
  });
});

describe('note loading', () => {
  it('shows a note that was read, unchanged, and then allows saving and sends the menu items', async () => {
    const note = 'a < b && c\r\nline two\n';
    host.replies.read_file = () => note;
    const w = await start();
    const editor = noteEditorOf(document.querySelector('.editor'))!;
    expect(editor.getText()).toBe(note);
    expect(useStatusStore().notesWritable).toBe(true);
    expect(useStatusStore().fileLoaded).toBe(true);
    expect(commands().slice(0, 3)).toEqual(['ensure_directory_exists', 'set_directory', 'read_file']);
    expect(host.calls.find(([c]) => c === 'read_file')![1]).toEqual({
      filename: 'notes.txt',
      revision: expect.any(String),
      withIdentity: true,
    });
    expect(commands()).not.toContain('write_file');
    await nextPaint(); // the menu items go once the note's frame is painted
    const menu = host.calls.find(([c]) => c === 'set_menu_items');
    expect((menu![1].menuItems as { id: string }[]).map((m) => m.id)).toEqual([
      'new_dated_page',
      'insert_time',
      'find',
      'history',
      'go_to_date',
      'previous_page',
      'next_page',
      'today',
      'open_link',
      'toggle_task',
    ]);
    expect(w.find('.top-nav').text()).toBe('');
    expect(w.find('.error').exists()).toBe(false);

    (document.activeElement as HTMLElement | null)?.blur();
    editor.setCaret(0);
    editor.insertAtCaret('x');
    await nextPaint();
    await flushPromises();
    // The host keeps the note it read under the page's name: the first save is a change against it.
    const readAs = host.calls.find(([c]) => c === 'read_file')![1].revision;
    expect(host.calls.filter(([c]) => c === 'update_file').at(-1)?.[1]).toMatchObject({ filename: 'notes.txt', base: readAs, changes: [[0, 0, 'x']] });
  });

  it('creates a missing note with the welcome text and shows it', async () => {
    host.replies.read_file = () => {
      throw NO_SUCH_FILE;
    };
    await start();
    expect(host.calls.find(([c]) => c === 'write_file')![1]).toEqual({ filename: 'notes.txt', content: WELCOME });
    expect(noteEditorOf(document.querySelector('.editor'))!.getText()).toBe(WELCOME);
    expect(useStatusStore().notesWritable).toBe(true);
    expect(useStatusStore().error).toBe('');
  });

  it('still shows the welcome text when creating the note fails, and reports it', async () => {
    host.replies.read_file = () => {
      throw NO_SUCH_FILE;
    };
    host.replies.write_file = () => {
      throw hostFailure('os_error', 'Read-only file system (os error 30)');
    };
    const w = await start();
    expect(noteEditorOf(document.querySelector('.editor'))!.getText()).toBe(WELCOME);
    expect(useStatusStore().notesWritable).toBe(false);
    expect(w.find('.error').text()).toBe('Read-only file system (os error 30)');
    expect(w.find('.save-status').text()).toBe('Save failed');
    expect(w.find('.telemetry').text()).toBe('Saving is off: the note could not be created');
  });

  it.each([
    { name: 'not UTF-8', code: 'invalid_utf8', refusal: 'stream did not contain valid UTF-8', shownIn: '.error', saveStatus: 'Save failed', telemetry: 'Saving is off: the note could not be loaded' },
    {
      name: 'too large to open',
      code: 'too_large',
      refusal:
        'The note is too large to open: /home/u/Documents/ZENT/notes.txt is 1.3 GB, and zent-2 opens notes of up to 800 MB. It was left as it is.',
      shownIn: '.note-refused',
      saveStatus: null,
      telemetry: 'Saving is off: the note is too large',
    },
  ])('never saves over a note that could not be read ($name), and says so in the top bar', async ({ code, refusal, shownIn, saveStatus, telemetry }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    host.replies.read_file = () => {
      throw hostFailure(code, refusal);
    };
    const w = await start();
    const editor = noteEditorOf(document.querySelector('.editor'))!;
    expect(editor.getText()).toBe('');
    expect(useStatusStore().fileLoaded).toBe(true);
    expect(w.find(shownIn).text()).toBe(refusal);
    if (saveStatus) expect(w.find('.save-status').text()).toBe(saveStatus);
    else expect(w.find('.save-status').exists()).toBe(false);
    expect(w.find('.telemetry').text()).toBe(telemetry);

    // The plugins still run; typing must not reach the file. (Blurred: happy-dom reports
    // selection changes synchronously, which CodeMirror does not expect.)
    (document.activeElement as HTMLElement | null)?.blur();
    editor.insertAtCaret('typed over years of notes');
    editor.dom.dispatchEvent(new Event('keyup'));
    await vi.advanceTimersByTimeAsync(2000);
    window.dispatchEvent(new Event('beforeunload'));
    await flushPromises();
    expect(commands().filter((c) => c === 'write_file' || c === 'update_file')).toEqual([]);
    expect(commands()).toContain('set_menu_items');
  });

  it('an open that takes more than a second says so in the top bar until the note is in', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    let finish!: (text: string) => void;
    host.replies.read_file = () => new Promise<string>((resolve) => (finish = resolve));
    const w = await start();
    expect(w.find('.notice').exists()).toBe(false);
    await vi.advanceTimersByTimeAsync(2100);
    expect(w.find('.notice').text()).toBe('Opening the note… 2 s');
    finish('a large note\n');
    await vi.advanceTimersByTimeAsync(0);
    await vi.waitFor(() => expect(noteEditorOf(document.querySelector('.editor'))!.getText()).toBe('a large note\n'));
    await vi.advanceTimersByTimeAsync(2000);
    await flushPromises();
    expect(w.find('.notice').exists()).toBe(false);
  });

  it('a notes folder that cannot be set up: the top bar names it, saving is off, plugins and menu start', async () => {
    const cases: [failing: string, shown: string][] = [
      ['set_directory', 'The notes folder /home/u/Documents/ZENT cannot be used: Permission denied (os error 13)'],
      ['ensure_directory_exists', 'The notes folder /home/u/Documents/ZENT cannot be used: Permission denied (os error 13)'],
    ];
    for (const [failing, shown] of cases) {
      host.replies = {
        [failing]: () => {
          throw hostFailure('os_error', 'Permission denied (os error 13)');
        },
      };
      host.calls = [];
      const w = await start();
      await nextPaint(); // the menu items go once the note's frame is painted
      expect(commands().filter((c) => !['set_menu_items', 'history_status', 'take_captures'].includes(c))).toEqual(
        failing === 'set_directory' ? ['ensure_directory_exists', 'set_directory'] : ['ensure_directory_exists'],
      );
      expect(commands()).toContain('set_menu_items');
      expect(useStatusStore().fileLoaded).toBe(true);
      expect(noteEditorOf(document.querySelector('.editor'))!.getText()).toBe('');
      expect([w.find('.error').text(), w.find('.save-status').text(), w.find('.telemetry').text()]).toEqual([
        shown,
        'Save failed',
        'Saving is off: the notes folder could not be set up',
      ]);
      w.unmount();
      wrapper = undefined;
    }
  });
});

describe('shell', () => {
  it('Ctrl+Alt+I shows the inspector with the editor statistics; Ctrl+Alt+D the line numbers of the loaded note', async () => {
    host.replies.read_file = () => 'one\ntwo\nthree';
    const w = await start();
    expect(w.find('.inspector').exists()).toBe(false);
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyI', key: 'i', ctrlKey: true, altKey: true }));
    await new Promise((resolve) => setTimeout(resolve, 250)); // the inspector finds the editor by polling
    const stats = w.find('.inspector');
    expect(stats.find('.editor-stats').text()).toContain('Content Length: 13');
    expect(stats.find('.editor-stats').text()).toContain('Total Lines: 3');
    expect(stats.find('.stats').findAll('p').map((p) => p.text())).toEqual([
      ('lineCount: ' + (useStatusStore().lineCount ?? '')).trim(),
      'keydown lag: 0ms',
      'saveAll count: ' + useStatusStore().stats.saveAll.count + ', lag: ' + useStatusStore().stats.saveAll.last + 'ms',
      'new page lag: 0ms',
    ]);

    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyD', key: 'd', ctrlKey: true, altKey: true }));
    await flushPromises();
    expect(useConfigStore().debugMode).toBe(true);
    expect(w.findAll('.debug-line .line-number').map((n) => n.text())).toEqual(['1', '2', '3']);
    expect(w.find('.debug-line').attributes('style')).toContain('top: 0px');

    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyI', key: 'i', ctrlKey: true, altKey: true }));
    await flushPromises();
    expect(w.find('.inspector').exists()).toBe(false);
  });

  it('the overlay of an empty note shows one row', async () => {
    host.replies.read_file = () => '';
    const w = await start();
    useConfigStore().setDebugMode(true);
    await flushPromises();
    expect(w.findAll('.debug-line')).toHaveLength(1);
  });

  it('times key presses to the next frame when the inspector is on at mount', async () => {
    host.replies.read_file = () => 'x';
    await start(() => useConfigStore().setInspectorEnabled(true));
    const editor = noteEditorOf(document.querySelector('.editor'))!;
    editor.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    expect(useStatusStore().stats['editor-keydown'].count).toBe(1);
  });

  it('without the inspector at mount, key presses are not timed', async () => {
    host.replies.read_file = () => 'x';
    await start();
    const editor = noteEditorOf(document.querySelector('.editor'))!;
    useConfigStore().setInspectorEnabled(true);
    editor.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    expect(useStatusStore().stats['editor-keydown'].count).toBe(0);
  });

  it('the media hooks hear the bus before any plugin: a scan result reaches the media panel', async () => {
    host.replies.read_file = () => 'photo.png';
    const w = await start();
    const manager = w.findComponent(DragDropOverlay).props('pluginManager') as PluginManager;
    expect(manager.getPlugins()).toHaveLength(8);
    const first = manager.eventListeners.get('mediaMatches')![0];
    first([{ filename: 'photo.png', position: 0, length: 9 }]);
    await flushPromises();
    expect(w.findComponent(MediaPanel).props('mediaFiles')).toEqual([{ path: 'asset://localhost/photo.png', name: 'photo.png' }]);
    expect(manager.eventListeners.get('drop')!.length).toBeGreaterThan(0);
  });
});
