// Catching a thought from outside the window: one instance per session (a second launch
// brings the first one's window up), --new-entry and --new-dated-page, --append with and
// without a running instance, and --background. Each app has its own HOME and its own
// session bus; a second launch is started on the first one's bus, as from the same desktop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { launch, makeHome, runAlone, textOf, waitFor, waitForFile, exeOf, appEnv, killTree, runProgram, BINARY, sleep } from '../lib/app.mjs';

// The New Entry's divider line: the time padded to 8 characters, then to 16.
const ENTRY = /\n\n---((?: \d|\d\d):\d\d [AP]M {8})\n/;
const ENTRY_AT_END = new RegExp(ENTRY.source + '$');

/** Processes of build/zent-2 running on this HOME. */
function appProcesses(home) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || exeOf(Number(entry)) !== BINARY) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home.home}`)) found.push(Number(entry));
    } catch {
      // It ended while we looked.
    }
  }
  return found;
}

/** The app's visible windows. */
async function visibleWindows(app) {
  const out = await app.x('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid), '--name', '^zent-2$']).catch(() => '');
  return out.trim().split('\n').filter(Boolean);
}

const notePath = (home) => join(home.zent, 'notes.txt');
// The note as the editor shows it (these notes fit in the view).
const editorText = (app) => app.exec(() => [...document.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\n'));

test('a second launch on the same session raises the first: one process, one window, and keys typed then land in the note', async () => {
  const home = makeHome({ notes: 'first line\n' });
  const app = await launch({ home });
  try {
    await app.waitForPlugins();
    const second = await app.again([]);
    assert.equal(second.status, 0, second.stderr);
    assert.deepEqual(appProcesses(home), [app.pid], 'the second launch has ended; only the first runs');
    assert.equal((await visibleWindows(app)).length, 1);
    await app.type('typed after ');
    await waitForFile(notePath(home), (t) => t === 'typed after first line\n', { what: 'the typed keys on disk' });
  } finally {
    await app.quit();
    home.remove();
  }
});

test('two launches racing with nothing running: one process and one window on the note', async () => {
  const home = makeHome({ notes: 'raced\n' });
  // A session bus shared by both, as on a desktop where two clicks come at once.
  const [address, busPid] = execFileSync(
    'dbus-daemon',
    ['--session', '--fork', '--print-address=1', '--print-pid=1', `--address=unix:path=${join(home.runtime, 'bus')}`],
    { encoding: 'utf8' },
  ).trim().split('\n');
  const env = { ...appEnv(home), DBUS_SESSION_BUS_ADDRESS: address };
  const exits = [];
  const launches = [0, 1].map(() => {
    const child = spawn(BINARY, [], { env, stdio: 'ignore' });
    child.on('exit', (status) => exits.push(status));
    return child;
  });
  try {
    await waitFor(() => exits.length === 1, { timeout: 30000, what: 'one of the two launches to hand over and end' });
    assert.deepEqual(exits, [0]);
    const [pid] = appProcesses(home);
    assert.deepEqual(appProcesses(home), [pid], 'one zent-2 runs');
    const windows = async () =>
      (await runProgram('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', '^zent-2$'], { env })).stdout
        .trim()
        .split('\n')
        .filter(Boolean);
    await waitFor(async () => (await windows()).length === 1, { timeout: 30000, what: 'the window' });
    await sleep(500);
    assert.equal((await windows()).length, 1, 'one window');
    assert.deepEqual(appProcesses(home), [pid]);
  } finally {
    for (const child of launches) killTree(child.pid, 'SIGKILL');
    process.kill(Number(busPid));
    home.remove();
  }
});

test('--new-entry and --new-dated-page through a running instance: at the end of the note, typed into at once', async () => {
  const home = makeHome({ notes: 'top\nbottom\n' });
  const app = await launch({ home });
  try {
    await app.waitForPlugins();
    const entry = await app.again(['--new-entry']);
    assert.equal(entry.status, 0, entry.stderr);
    await waitFor(async () => ENTRY_AT_END.test(await editorText(app)), { what: 'the new entry at the end of the editor' });
    await app.type('thought');
    const note = await waitForFile(notePath(home), (t) => t.endsWith('thought'), { what: 'the typed thought on disk' });
    assert.match(note, new RegExp('^top\\nbottom\\n' + ENTRY.source + 'thought$'));

    const page = await app.again(['--new-dated-page']);
    assert.equal(page.status, 0, page.stderr);
    await app.type('page text');
    const paged = await waitForFile(notePath(home), (t) => t.includes('page text'), { what: 'the dated page on disk' });
    // Blank lines, the date and time, the divider, a blank line, the caret; more blank lines.
    assert.match(paged, /thought\n{11}[A-Z][a-z]{2} \d{1,2}, \d{4} {10}\d{1,2}:\d\d [AP]M\n_{80}\n\npage text\n*$/);
    assert.deepEqual(appProcesses(home), [app.pid]);
  } finally {
    await app.quit();
    home.remove();
  }
});

test('--new-entry from cold: the app starts with the entry at the end of the note and takes keys there', async () => {
  const home = makeHome({ notes: 'old note\n' });
  const app = await launch({ home, args: ['--new-entry'] });
  try {
    await waitFor(async () => ENTRY_AT_END.test(await editorText(app)), { what: 'the new entry at the end of the editor' });
    await app.type('cold');
    const note = await waitForFile(notePath(home), (t) => t.endsWith('cold'), { what: 'the typed text on disk' });
    assert.match(note, new RegExp('^old note\\n' + ENTRY.source + 'cold$'));
  } finally {
    await app.quit();
    home.remove();
  }
});

test('--new-dated-page from cold: the app starts with a dated page at the end of the note', async () => {
  const home = makeHome({ notes: 'old note\n' });
  const app = await launch({ home, args: ['--new-dated-page'] });
  try {
    await app.waitForPlugins();
    await app.type('cold page');
    const note = await waitForFile(notePath(home), (t) => t.includes('cold page'), { what: 'the typed text on disk' });
    assert.match(note, /^old note\n{12}[A-Z][a-z]{2} \d{1,2}, \d{4} {10}\d{1,2}:\d\d [AP]M\n_{80}\n\ncold page\n*$/);
  } finally {
    await app.quit();
    home.remove();
  }
});

test('--append with no instance: an entry and the text at the end, byte for byte, with no display, and in the history', async () => {
  const home = makeHome({ notes: 'line one\n' });
  try {
    const byArg = await runAlone(home, ['--append', 'emoji 🎉 and ✓ text']);
    assert.deepEqual([byArg.status, byArg.stderr], [0, '']);
    const afterArg = textOf(notePath(home));
    assert.match(afterArg, new RegExp('^line one\\n' + ENTRY.source + 'emoji 🎉 and ✓ text\\n$'));

    const byInput = await runAlone(home, ['--append', '-'], { input: 'from stdin\nsecond line\n' });
    assert.deepEqual([byInput.status, byInput.stderr], [0, '']);
    const afterInput = textOf(notePath(home));
    assert.match(afterInput.slice(afterArg.length), new RegExp('^' + ENTRY.source + 'from stdin\\nsecond line\\n$'));

    // Both versions are in the history, the last one byte for byte.
    const app = await launch({ home });
    try {
      await app.waitForNote(1);
      const versions = await app.invoke('list_versions', { filename: 'notes.txt' });
      const texts = [];
      for (const v of versions) texts.push(await app.invoke('read_version', { filename: 'notes.txt', id: v.id }));
      assert.equal(texts[0], afterInput, 'the newest version is the note as appended to');
      assert.ok(texts.includes(afterArg), 'the first append is a version too');
      assert.ok(texts.includes('line one\n'), 'and so is the note as it was');
    } finally {
      await app.quit();
    }
  } finally {
    home.remove();
  }
});

test('--append refuses, with one line on standard error and nothing written, what it cannot add', async () => {
  const cases = [
    {
      what: 'text that is not UTF-8, from standard input',
      args: ['--append', '-'],
      input: Buffer.from([0x61, 0xff, 0xfe, 0x62]),
      seed: (home) => writeFileSync(notePath(home), 'kept\n'),
      message: /not valid UTF-8/,
    },
    {
      what: 'a note that is not UTF-8',
      args: ['--append', 'x'],
      seed: (home) => writeFileSync(notePath(home), Buffer.from([0x6b, 0xff, 0x0a])),
      message: /cannot be read: stream did not contain valid UTF-8/,
    },
    {
      what: 'a notes folder that is a file',
      args: ['--append', 'x'],
      seed: (home) => {
        rmSync(home.zent, { recursive: true });
        writeFileSync(home.zent, 'a file, not a folder\n');
      },
      file: (home) => home.zent,
      message: /the folder .*ZENT cannot be used/,
    },
    {
      what: 'a note that is a folder',
      args: ['--append', 'x'],
      seed: (home) => {
        rmSync(notePath(home));
        mkdirSync(notePath(home));
      },
      message: /cannot be read/,
      file: () => null,
    },
  ];
  for (const c of cases) {
    const home = makeHome({ notes: '' });
    try {
      c.seed(home);
      const file = c.file ? c.file(home) : notePath(home);
      const before = file ? readFileSync(file) : null;
      const r = await runAlone(home, c.args, { input: c.input });
      assert.notEqual(r.status, 0, c.what);
      assert.match(r.stderr, c.message, c.what);
      assert.match(r.stderr, /^zent-2: [^\n]*nothing was written\n$/, `${c.what}: one line`);
      if (file) assert.deepEqual(readFileSync(file), before, `${c.what}: unchanged`);
      assert.deepEqual(readdirSync(home.zent === file ? home.documents : home.zent).filter((n) => n.startsWith('.')), [], `${c.what}: no temporary left`);
    } finally {
      home.remove();
    }
  }
});

test('--append through a running instance: saved, one undo step, merged with unsaved edits, in the history', async () => {
  const home = makeHome({ notes: 'alpha\nbeta\n' });
  const app = await launch({ home });
  try {
    await app.waitForPlugins();
    // Unsaved edits: keys typed right before the append, still in the autosave's throttle.
    await app.type('typed ');
    const r = await app.again(['--append', 'appended 🎉']);
    assert.deepEqual([r.status, r.stderr], [0, '']);
    assert.deepEqual(appProcesses(home), [app.pid], 'no second process is left');
    const expected = new RegExp('^typed alpha\\nbeta\\n' + ENTRY.source + 'appended 🎉\\n$');
    const note = await waitForFile(notePath(home), (t) => expected.test(t), { what: 'the merged note on disk' });
    await waitFor(async () => (await editorText(app)) === note, { what: 'the editor to hold the merged note' });

    // Standard input goes through the instance too.
    const s = await app.again(['--append', '-'], { input: 'piped\n' });
    assert.deepEqual([s.status, s.stderr], [0, '']);
    const piped = await waitForFile(notePath(home), (t) => t.endsWith('piped\n'), { what: 'the piped text on disk' });
    assert.match(piped.slice(note.length), new RegExp('^' + ENTRY.source + 'piped\\n$'));
    await waitFor(async () => (await editorText(app)) === piped, { what: 'the editor to follow' });

    // The piped text is one undo step, saved like typing.
    await app.key('ctrl+z');
    await waitForFile(notePath(home), (t) => t === note, { what: 'the undone append on disk' });

    const versions = await app.invoke('list_versions', { filename: 'notes.txt' });
    const texts = [];
    for (const v of versions.slice(0, 8)) texts.push(await app.invoke('read_version', { filename: 'notes.txt', id: v.id }));
    assert.ok(texts.includes(piped), 'the appended note is a version in the history');

    // A refusal through the instance: one line, exit status not 0, nothing written.
    const bad = await app.again(['--append', '-'], { input: Buffer.from([0xc3, 0x28]) });
    assert.notEqual(bad.status, 0);
    assert.match(bad.stderr, /^zent-2: the text to append is not valid UTF-8; nothing was written\n$/);
    // Refusals the instance gives at once keep their status too: the text in the command
    // line itself, and options that cannot go together.
    const refusals = [
      { args: ['-c', 'exec "$0" --append "$(printf "a\\377")"', BINARY], status: 1, message: /^zent-2: the text to append is not valid UTF-8; nothing was written\n$/ },
      { args: ['-c', 'exec "$0" --new-entry --new-dated-page', BINARY], status: 2, message: /^zent-2: --new-dated-page cannot be combined with another capture option\n$/ },
    ];
    for (const { args, status, message } of refusals) {
      const r = await runProgram('sh', args, { env: { ...appEnv(home), DBUS_SESSION_BUS_ADDRESS: app.busAddress() } });
      assert.equal(r.status, status, args[1]);
      assert.match(r.stderr, message, args[1]);
    }
    await sleep(300);
    assert.equal(textOf(notePath(home)), note);
  } finally {
    await app.quit();
    home.remove();
  }
});

test('--background: no window until a launch shows it; closing saves and hides; Quit ends it', async () => {
  const home = makeHome({ notes: 'in the background\n' });
  const app = await launch({ home, args: ['--background'] });
  try {
    await waitFor(async () => (await editorText(app)) === 'in the background\n', { what: 'the note loaded while hidden' });
    assert.deepEqual(await visibleWindows(app), [], 'no window is shown');
    // Started at login, it is the zent-2 command that runs, not the window program behind it.
    await app.invoke('change_settings', { changes: { start_in_background: true } });
    const login = await waitForFile(join(home.config, 'autostart', 'app.zent.zent-2.desktop'), (t) => t.includes('Exec='), {
      what: 'the login entry',
    });
    assert.equal(/^Exec="(.*)" --background$/m.exec(login)?.[1], BINARY);
    const second = await app.again([]);
    assert.equal(second.status, 0, second.stderr);
    await waitFor(async () => (await visibleWindows(app)).length === 1, { what: 'the window to show' });
    await app.waitForPlugins();
    await app.type('hidden ');
    assert.deepEqual(await app.invoke('shell:test.close'), { visible: false });
    await waitForFile(notePath(home), (t) => t === 'hidden in the background\n', { what: 'the text saved on close' });
    assert.deepEqual(appProcesses(home), [app.pid], 'the app still runs');
    assert.deepEqual(await visibleWindows(app), []);

    // The next capture shows it again, at once.
    const entry = await app.again(['--new-entry']);
    assert.equal(entry.status, 0, entry.stderr);
    await waitFor(async () => (await visibleWindows(app)).length === 1, { what: 'the window to show again' });
    await app.type('again');
    await waitForFile(notePath(home), (t) => t.endsWith('again'), { what: 'the entry typed into' });
    await app.key('ctrl+q');
    await waitFor(() => exeOf(app.pid) !== BINARY, { timeout: 20000, what: 'Quit to end the app' });
    assert.match(textOf(notePath(home)), new RegExp('^hidden in the background\\n' + ENTRY.source + 'again$'));
  } finally {
    await app.quit();
    home.remove();
  }
});
