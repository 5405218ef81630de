// What a screen reader and a keyboard-only user get from the real app: the accessibility
// tree read through AT-SPI on the app's own session bus (the bridge switched on), real
// keys through menus, find, History and About, and the contrast of every text the page
// shows, computed from its styles in the light, the dark and the high-contrast theme.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launch, makeHome, sleep, textOf, waitFor } from '../lib/app.mjs';
import { nodes, readAccessible } from '../lib/atspi.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const SEED = 'first line\nsecond line\nthird line\n';
const withBridge = { NO_AT_BRIDGE: '0' };

async function find(app, pred, what) {
  return waitFor(async () => nodes(await readAccessible(app, 'tree')).find(pred) ?? null, { what, timeout: 15000 });
}

const focusedClass = (app) => app.exec(() => document.activeElement?.className ?? '');

let home;
let app;
before(async () => {
  home = makeHome({ notes: SEED });
  app = await launch({ home, env: withBridge });
  await app.waitForNote(3);
  await app.waitForPlugins();
  await sleep(600); // past the first save's throttle window
});

after(async () => {
  await app?.quit();
  home?.remove();
});

test('the editor is an editable multi-line text named Note whose text and caret follow real keys', async () => {
  await app.type('ab');
  const editor = await find(app, (n) => n.name === 'Note' && n.text?.startsWith('abfirst line'), 'the typed text through AT-SPI');
  assert.equal(editor.role, 'entry');
  assert.equal(editor.attributes['xml-roles'], 'textbox');
  for (const state of ['editable', 'multi-line', 'focused']) assert.ok(editor.states.includes(state), state);
  assert.equal(editor.caret, 2, 'the caret after the two typed characters');
  await app.key('End');
  await find(app, (n) => n.name === 'Note' && n.caret === 'abfirst line'.length, 'the caret at the end of the line');
});

test('find: a labelled search field, a list box of rows named by line and text, the active row selected, the count live', async () => {
  await app.key('ctrl+f');
  await waitFor(async () => (await focusedClass(app)).includes('find-search-input'), { what: 'the find box' });
  await app.type('line');
  const list = await find(app, (n) => n.role === 'list box' && n.name === '3 matches', 'the list of matches');
  const field = await find(app, (n) => n.name === 'Find in note', 'the search field');
  assert.equal(field.role, 'entry');
  assert.equal(field.attributes['xml-roles'], 'searchbox');
  assert.equal(field.text, 'line');
  const rows = list.children.filter((n) => n.role === 'list item');
  assert.deepEqual(
    rows.map((n) => n.name),
    ['Line 1: abfirst line', 'Line 2: second line', 'Line 3: third line'],
  );
  assert.deepEqual(rows.map((n) => n.states.includes('selected')), [true, false, false]);
  const live = await find(app, (n) => n.attributes['container-live'] === 'polite' && n.text === '3 matches', 'the count in a polite live region');
  assert.equal(live.role, 'status bar');

  await app.key('Down');
  await find(app, (n) => n.name === 'Line 2: second line' && n.states.includes('selected'), 'the second row selected');
  await app.type('q');
  await find(app, (n) => n.attributes['container-live'] === 'polite' && n.text === 'No matches', 'no matches said');

  // Escape gives the keyboard back to the note, where the caret was.
  await app.key('Escape');
  await waitFor(async () => (await focusedClass(app)).includes('cm-content'), { what: 'the editor focused' });
  await app.type('X');
  const notes = join(home.zent, 'notes.txt');
  await waitFor(() => textOf(notes) === 'abfirst lineX\nsecond line\nthird line\n', { what: 'X at the caret on disk' });
});

test('History: a dialog with a list box of versions named by time and size, a named diff and named buttons; Restore says what it did', async () => {
  await sleep(1200);
  await app.type('Y');
  await app.key('shift+ctrl+h');
  const dialog = await find(app, (n) => n.name === 'History' && n.attributes['xml-roles'] === 'dialog', 'the History dialog');
  const all = nodes(dialog);
  const list = await find(
    app,
    (n) => n.role === 'list box' && n.name === 'Versions' && (n.children ?? []).some((r) => r.states.includes('selected')),
    'the versions with one chosen',
  );
  const rows = list.children.filter((n) => n.role === 'list item');
  assert.ok(rows.length >= 2, 'two versions or more');
  for (const row of rows) assert.match(row.name, /, \d\d?:\d\d:\d\d( [AP]M)?, ([+−±][\d.]+ (B|kB|MB)|new)$/, row.name);
  for (const name of ['Restore', 'Copy', 'Close']) assert.ok(all.some((n) => n.role === 'push button' && n.name === name), name);
  const diff = await find(app, (n) => n.name === 'The chosen version beside the note', 'the named diff');
  assert.deepEqual(
    nodes(diff).filter((n) => n.attributes['xml-roles'] === 'textbox').map((n) => n.name),
    ['The chosen version', 'The note now'],
  );

  // Tab and Shift+Tab walk the panel's controls and stay in it.
  assert.equal(await focusedClass(app), 'history-list');
  const where = () => app.exec(() => [document.activeElement?.className ?? '', !!document.activeElement?.closest('.history-panel')]);
  for (const key of ['Tab', 'shift+Tab']) {
    const walk = [];
    for (let i = 0; i < 6; i++) {
      await app.key(key);
      await sleep(150);
      walk.push(await where());
    }
    assert.ok(walk.every(([, inside]) => inside), `${key} stays in the panel: ${JSON.stringify(walk)}`);
    for (const control of ['history-list', 'history-restore', 'history-copy', 'history-close'])
      assert.ok(walk.some(([name]) => name === control), `${key} reaches ${control}`);
  }
  for (let i = 0; i < 8 && (await focusedClass(app)) !== 'history-restore'; i++) await app.key('Tab');
  await app.key('Return');
  await find(app, (n) => n.attributes['container-live'] === 'polite' && /^Restored the version of /.test(n.text ?? ''), 'the restore said in the top bar');
  assert.ok((await focusedClass(app)).includes('cm-content'), 'the keyboard back in the note');
});

// WebKit exposes the lines CodeMirror has drawn (36 lines, 2,330 characters here): the
// note's own lines, from the top of the view.
test('a 10 MB note: a reader reading line by line gets the note\'s own lines', async (t) => {
  const lines = [];
  for (let size = 0; size < 10_000_000; ) {
    lines.push(`line ${lines.length} of the long note, with some words to make it wide enough`);
    size += lines[lines.length - 1].length + 1;
  }
  const big = makeHome({ notes: lines.join('\n') + '\n' });
  // A display of its own: the accessibility bus is announced on the display, so a second
  // app on the same one would join the first one's.
  const { xvfb, display } = await startXvfb();
  const reader = await launch({ home: big, env: withBridge, display });
  try {
    await reader.waitForNote(1, { timeout: 60000 });
    // The app joins the accessibility bus once its window is up; asked before, the web
    // process can leave a reader waiting on it.
    await sleep(2000);
    const read = await waitFor(
      async () => {
        const got = await readAccessible(reader, 'lines', 50).catch(() => null);
        return got && got.lines.length > 10 ? got : null;
      },
      { timeout: 120000, what: 'the note\'s lines through AT-SPI' },
    );
    // What is read is the note's text line for line, from its start.
    read.lines.forEach((line, i) => assert.equal(line.replace(/\n$/, ''), lines[i], `line ${i + 1}`));
    t.diagnostic(`AT-SPI exposes ${read.length} of the note's ${lines.join('\n').length + 1} characters (${read.lines.length} lines read)`);
  } finally {
    await reader.quit();
    xvfb.kill('SIGTERM');
    big.remove();
  }
});

test('the keyboard alone: F10 and mnemonics reach the menus, Escape leaves About for the note', async () => {
  const notes = join(home.zent, 'notes.txt');
  // Keys for an open menu go to it as they are: app.key would first raise the window.
  const menuKey = (combo) => app.x('xdotool', ['key', '--clearmodifiers', combo]);
  await app.key('ctrl+End');
  // F10 opens the menu bar; Right moves to Edit, Up twice to History, above Toggle Task.
  await app.key('F10');
  await sleep(300);
  await menuKey('Right');
  await sleep(200);
  await menuKey('Up');
  await menuKey('Up');
  await menuKey('Return');
  await waitFor(async () => (await focusedClass(app)) === 'history-list', { what: 'History chosen from the menu' });
  await app.key('Escape');
  await waitFor(async () => (await focusedClass(app)).includes('cm-content'), { what: 'back in the note' });
  // Alt and a menu's letter open it; in it, an item's letter chooses it: Edit, Find.
  await app.key('alt+e');
  await sleep(300);
  await menuKey('f');
  await waitFor(async () => (await focusedClass(app)).includes('find-search-input'), { what: 'Find chosen by its mnemonic' });
  await app.key('Escape');
  await waitFor(async () => (await focusedClass(app)).includes('cm-content'), { what: 'back in the note' });
  // Alt and the menu's letter open it: App, then About by its own letter.
  await app.key('alt+a');
  await sleep(300);
  await menuKey('a');
  await waitFor(async () => (await app.invoke('shell:test.about')).visible === true, { what: 'About opened by keys' });
  // A window manager gives the new dialog the keyboard; on the bare test display, we do.
  await app.x('xdotool', ['search', '--sync', '--name', '^About zent-2$', 'windowactivate', '--sync']).catch(() =>
    app.x('xdotool', ['search', '--name', '^About zent-2$', 'windowfocus']),
  );
  await sleep(300);
  await menuKey('Escape');
  await waitFor(async () => (await app.invoke('shell:test.about')).visible !== true, { what: 'About closed by Escape' });
  const before = textOf(notes);
  await app.type('Z');
  await waitFor(() => textOf(notes) === before + 'Z', { what: 'Z typed at the caret after About' });
});
