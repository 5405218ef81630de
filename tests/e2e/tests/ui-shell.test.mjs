// The page shell and note loading in the real app: first start, a note shown unchanged,
// the menu the plugins asked for, and a note or notes folder that cannot be used left
// alone on disk.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, sleep, waitFor } from '../lib/app.mjs';

const WELCOME = 'Welcome to your new notes file!\n\n';
let current;

/** One app per test, on a fresh HOME, optionally with a note already there. */
async function start(notes) {
  const home = makeHome(notes === undefined ? {} : { notes });
  current = { home };
  current.app = await launch({ home });
  return { app: current.app, home, notes: join(home.zent, 'notes.txt') };
}

afterEach(async () => {
  await current?.app?.quit().catch(() => {});
  current?.home.remove();
  current = undefined;
});

/** Texts of the editor's rendered lines (the notes here are short enough to be all in view). */
const editorLines = (app) => app.exec(() => [...document.querySelectorAll('.editor .cm-line')].map((l) => l.textContent));
// (No key named "error" in a script's result: WebDriver would take it for its own failure.)
const topBar = (app) =>
  app.exec(() => ({
    errorText: document.querySelector('.top-nav .error')?.textContent ?? null,
    saveStatus: document.querySelector('.top-nav .save-status')?.textContent ?? null,
    telemetry: document.querySelector('.top-nav .telemetry')?.textContent ?? null,
  }));
/** True once the plugins have started (the menu items were sent). */

test('a first start creates ZENT/notes.txt with the welcome text and shows it', async () => {
  const { app, notes } = await start();
  await waitFor(() => existsSync(notes) && readFileSync(notes, 'utf8') === WELCOME, { what: 'the created note' });
  const lines = await waitFor(async () => {
    const l = await editorLines(app);
    return l.length === 3 ? l : null;
  }, { what: 'three lines in the editor' });
  assert.deepEqual(lines, ['Welcome to your new notes file!', '', '']);
  assert.deepEqual(await topBar(app), { errorText: null, saveStatus: null, telemetry: null });
  assert.equal(await app.exec(() => document.title), 'ZENT-2');
});

test('an existing note with markup characters and CRLF lines shows and saves unchanged', async () => {
  const note = 'a < b && c > d\r\n<b>not bold</b> &amp; &lt;\r\nlast\n';
  const { app, notes } = await start(note);
  const lines = await waitFor(async () => {
    const l = await editorLines(app);
    return l.length === 4 ? l : null;
  }, { what: 'the note in the editor' });
  // The CR of a CRLF belongs to the line end: kept in the text, not drawn.
  assert.deepEqual(lines, ['a < b && c > d', '<b>not bold</b> &amp; &lt;', 'last', '']);
  assert.equal(await app.exec(() => document.querySelectorAll('.editor b').length), 0);

  // A real key press at the start of the note; everything else stays byte for byte.
  await app.waitForPlugins();
  await sleep(600);
  await app.type('>');
  await waitFor(() => readFileSync(notes, 'utf8') === '>' + note, { what: 'the typed character on disk', timeout: 3000 });
});

test('the native menu holds App, Edit and Go with the plugins\' items', async () => {
  const { app } = await start('x\n');
  const menu = await waitFor(async () => {
    const m = await app.invoke('shell:test.menu');
    return m.some((s) => s.entries.some((e) => e.id === 'find')) ? m : null;
  }, { what: 'the plugins\' menu items' });
  assert.deepEqual(menu.map((s) => s.title), ['App', 'Edit', 'Go']);
  // Modifiers in any order: <Primary><Shift>k and <Shift><Primary>k are the same accelerator.
  const accel = (a) => [...(a ?? '').matchAll(/<(\w+)>/g)].map((m) => m[1]).sort().join('+') + '+' + (a ?? '').replace(/<\w+>/g, '').toLowerCase();
  const itemsOf = (section) => section.entries.filter((e) => e.kind === 'item').map((e) => `${e.label}|${e.id}|${accel(e.accelerator)}`);
  assert.deepEqual(itemsOf(menu[1]), [
    'New Dated Page|new_dated_page|Primary+k',
    'New Entry|insert_time|Primary+Shift+k',
    'Find|find|Primary+f',
    'History…|history|Primary+Shift+h',
    'Toggle Task|toggle_task|Primary+Shift+x',
  ]);
  assert.deepEqual(itemsOf(menu[2]), [
    'Go to Date…|go_to_date|Primary+g',
    'Previous Page|previous_page|Primary+page_up',
    'Next Page|next_page|Primary+page_down',
    'Today|today|Primary+t',
    'Open Link|open_link|Primary+return',
  ]);
});

test('a note that cannot be read shows its error and is never written, however much is typed', async () => {
  const bytes = Buffer.from([0x6f, 0x6b, 0x0a, 0xff, 0xfe, 0x80, 0x0a, 0x65, 0x6e, 0x64, 0x0a]);
  const { app, notes } = await start(bytes);
  const bar = await waitFor(async () => {
    const b = await topBar(app);
    return b.errorText ? b : null;
  }, { what: 'the error in the top bar' });
  assert.match(bar.errorText, /UTF-8/i);
  assert.equal(bar.saveStatus, 'Save failed');
  assert.equal(bar.telemetry, 'Saving is off: the note could not be loaded');
  assert.deepEqual(await editorLines(app), ['']);

  await app.waitForPlugins();
  await app.type('typed over the note');
  await app.key('Return');
  await app.key('ctrl+k');
  await sleep(1500); // several autosave windows
  await app.quit(); // and the save that closing the page sets off
  assert.deepEqual(readFileSync(notes), bytes);
});

test('a notes folder that is a file: the top bar names it, saving is off, and the plugins and menu still start', async () => {
  const home = makeHome();
  writeFileSync(home.zent, 'not a folder\n');
  current = { home };
  const app = (current.app = await launch({ home }));
  const bar = await waitFor(async () => {
    const b = await topBar(app);
    return b.errorText ? b : null;
  }, { what: 'the error in the top bar' });
  assert.ok(bar.errorText.startsWith(`The notes folder ${home.zent} cannot be used: `), bar.errorText);
  assert.equal(bar.saveStatus, 'Save failed');
  assert.equal(bar.telemetry, 'Saving is off: the notes folder could not be set up');
  await app.waitForPlugins();
  const menu = await waitFor(async () => {
    const m = await app.invoke('shell:test.menu');
    return m.some((s) => s.entries.some((e) => e.id === 'find')) ? m : null;
  }, { what: 'the plugins\' menu items' });
  assert.deepEqual(menu.map((s) => s.title), ['App', 'Edit', 'Go']);
  await app.type('typed');
  await sleep(1000);
  await app.quit();
  assert.equal(readFileSync(home.zent, 'utf8'), 'not a folder\n');
});
