// Autosave, caret restore, dated pages, entries and Tab in the real app: real key presses
// (xdotool) on the real window, the note checked on disk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, unlinkSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, sleep, textOf, waitFor, waitForFile } from '../lib/app.mjs';

const SEED = 'first line\nsecond line\nthird line\n';
let home;
let app;
let notes;

const onDisk = () => textOf(notes);
/** Waits until the note on disk satisfies pred; returns its text. */
const diskWhere = (pred, what, timeout = 5000) => waitForFile(notes, pred, { what, timeout });

// The editor's layout as the page sees it: scroll offset and inner height of the scroller.
const view = () => app.exec(() => {
  const s = document.querySelector('.cm-scroller');
  return { scrollTop: s.scrollTop, clientHeight: s.clientHeight, scrollHeight: s.scrollHeight };
});

const DATE_LINE = /^[A-Z][a-z]{2} \d{1,2}, \d{4} {10}\d{1,2}:\d{2}[\s\u202f](AM|PM)$/u;
const TIME_16 = /^[ \d]\d:\d{2}[\s\u202f](AM|PM) {8}$/u;

before(async () => {
  home = makeHome({ notes: SEED });
  notes = join(home.zent, 'notes.txt');
  app = await launch({ home });
  await app.waitForNote(3);
  await sleep(600); // past the first save's throttle window
});

after(async () => {
  await app?.quit();
  home?.remove();
});

test('typed text is on disk within a second, and the caret survives a restart', async () => {
  // No stored caret yet: the caret starts at the top of the note.
  await app.type('Hello ');
  await diskWhere((t) => t === 'Hello ' + SEED, 'the typed text on disk', 1000);
  assert.equal(await app.exec(() => localStorage.getItem('cursor')), '6');

  app = await app.restart();
  await app.waitForNote(3, { what: 'the note after restart' });
  await sleep(600);
  await app.type('again ');
  await diskWhere((t) => t === 'Hello again ' + SEED, 'text typed at the restored caret');
});

test('Tab types four spaces', async () => {
  const before = onDisk();
  await app.key('Tab');
  await sleep(300); // the Tab acts 100 ms after the last press
  await app.type('x');
  const text = await diskWhere((t) => t !== before && t.includes('    x'), 'four spaces before x');
  assert.equal(text.replace('    x', ''), before);
});

test('Shift+Ctrl+K inserts a time entry at the caret', async () => {
  const before = onDisk();
  await app.key('shift+ctrl+k');
  await sleep(300);
  await app.type('after');
  const text = await diskWhere((t) => t.includes('---') && t.includes('after'), 'the entry on disk');
  const at = text.indexOf('\n\n---');
  assert.equal(text.slice(0, at) + text.slice(text.indexOf('after') + 'after'.length), before);
  const entry = text.slice(at, text.indexOf('after'));
  assert.match(entry.slice(5, -1), TIME_16);
  assert.equal(entry.at(-1), '\n');
});

test('Ctrl+K appends a dated page, scrolled to the bottom with the caret below the divider', async () => {
  const before = onDisk();
  await app.key('ctrl+k');
  await sleep(300);
  await app.type('page');
  const text = await diskWhere((t) => t.includes('_'.repeat(80)) && t.includes('page'), 'the dated page on disk');
  const { clientHeight, scrollTop, scrollHeight } = await view();
  const trailing = Math.max(0, Math.floor(clientHeight / 20) - 4);
  assert.ok(text.startsWith(before), 'the page goes after the old text, wherever the caret was');
  // The old text ends with a line feed, so eleven empty lines stand above the date line.
  const page = text.slice(before.length).split('\n');
  assert.deepEqual(page.slice(0, 11), Array(11).fill(''));
  assert.match(page[11], DATE_LINE);
  assert.equal(page[11].split(',')[0], new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' }).format(new Date()));
  assert.equal(page[12], '_'.repeat(80));
  assert.equal(page[13], '');
  assert.equal(page[14], 'page');
  assert.equal(page.length, 15 + trailing);
  assert.ok(page.slice(15).every((l) => l === ''));
  assert.ok(scrollTop > 0 && scrollTop >= scrollHeight - clientHeight - 20, `scrolled to the bottom (${scrollTop})`);
});

test('a note deleted behind the app says so at the next keystroke, with no save failure, and is not re-created', async () => {
  unlinkSync(notes);
  await sleep(600);
  await app.type('z');
  // Not named "error": WebDriver would take such a result for its own failure.
  const topBar = () =>
    app.exec(() => ({
      text: document.querySelector('.top-nav')?.textContent ?? '',
      shown: document.querySelector('.top-nav .error')?.textContent ?? '',
      status: document.querySelector('.top-nav .save-status')?.textContent ?? '',
    }));
  await waitFor(async () => /was deleted outside zent-2/.test((await topBar()).text), { what: 'the deleted message' });
  // A later keystroke's refused save is told as the deletion, not as a failure.
  await app.type('y');
  await sleep(1200);
  const bar = await topBar();
  assert.match(bar.text, /was deleted outside zent-2/);
  assert.equal(bar.status, '');
  assert.equal(bar.shown, '');
  assert.equal(existsSync(notes), false);
});

// Only a save set off by closing the window can write the last key: a second key lands
// inside the throttle's 500 ms, and a first key's save waits for the key's frame.
for (const { name, keys } of [
  { name: 'a key inside the throttle', keys: ['1', '2'] },
  { name: 'a first key, quit at once', keys: ['1'] },
]) {
  test(`text typed just before quitting is on disk once the app has closed: ${name}`, async () => {
    const own = await launch({ home: makeHome({ notes: SEED }) });
    try {
      const ownNotes = join(own.home.zent, 'notes.txt');
      await own.waitForNote(3);
      await sleep(600);
      for (const [i, key] of keys.entries()) {
        if (i > 0) await sleep(50);
        await own.browser.keys([key]);
      }
      await own.quit();
      assert.equal(readFileSync(ownNotes, 'utf8'), keys.join('') + SEED);
    } finally {
      await own.quit();
      own.home.remove();
    }
  });
}
