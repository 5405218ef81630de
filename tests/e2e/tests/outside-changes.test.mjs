// Another program changes the note while the app runs: real file operations in the real
// folder (append, rename over, delete and recreate, edits at the same time as typing).
// No change is lost, the editor shows the note as it is, and the user is told of merges.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, readdirSync, renameSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, sleep, textOf, waitFor, waitForFile } from '../lib/app.mjs';

const SEED = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join('\n') + '\n';
let home;
let app;
let notes;

const onDisk = () => textOf(notes);
// The note is short enough for the editor to draw every line.
const editorText = () => app.exec(() => [...document.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\n'));
const topBar = () => app.exec(() => document.querySelector('.top-nav').textContent);
const banner = () => app.exec(() => document.querySelector('.conflict-banner')?.textContent ?? '');
/** Waits until the editor holds what pred accepts; returns the text. */
const editorWhere = (pred, what, timeout = 10000) =>
  waitFor(async () => {
    const text = await editorText();
    return pred(text) ? text : null;
  }, { what, timeout });
/** Waits until the editor and the note on disk are the same text, and pred accepts it. */
const settled = (pred, what, timeout = 15000) =>
  waitFor(async () => {
    const text = await editorText();
    return text === onDisk() && pred(text) ? text : null;
  }, { what, timeout });
/** Moves the caret to the start of the note: the next typing lands on line 1. */
const caretToStart = () => app.key('ctrl+Home');

before(async () => {
  home = makeHome({ notes: SEED });
  notes = join(home.zent, 'notes.txt');
  app = await launch({ home });
  await app.waitForPlugins();
  await app.waitForNote(30);
  await sleep(600);
});

after(async () => {
  await app?.quit();
  home?.remove();
});

test('an append by another program shows in the editor and is never overwritten by the next save', async () => {
  appendFileSync(notes, 'appended by another program\n');
  await editorWhere((t) => t === SEED + 'appended by another program\n', 'the append in the editor');
  assert.equal(onDisk(), SEED + 'appended by another program\n', 'following the disk writes nothing');
  await caretToStart();
  await app.type('A');
  const text = await settled((t) => t.startsWith('Aline 1'), 'the typed letter saved');
  assert.ok(text.endsWith('appended by another program\n'));
  assert.doesNotMatch(await topBar(), /fail|error/i);
});

test('a rename over the note, as sync tools write, is followed', async () => {
  const synced = onDisk().replace('line 5\n', 'line 5 edited on the phone\n');
  writeFileSync(join(home.zent, '.notes.txt.syncthing.tmp'), synced);
  renameSync(join(home.zent, '.notes.txt.syncthing.tmp'), notes);
  await editorWhere((t) => t === synced, 'the synced note in the editor');
  await caretToStart();
  await app.type('B');
  await settled((t) => t === 'B' + synced, 'typing on top of the synced note');
});

test('a note deleted outside keeps its text in the editor and is not recreated; when it comes back it is merged', async () => {
  const before = onDisk();
  unlinkSync(notes);
  await waitFor(async () => /was deleted outside zent-2/.test(await topBar()), { what: 'the deleted message' });
  await caretToStart();
  await app.type('C');
  await sleep(1200);
  assert.equal(existsSync(notes), false, 'the note must not be recreated by a save');
  assert.equal(await editorText(), 'C' + before);
  // The deleted message says it all: the refused save is no failure to report.
  const bar = await topBar();
  assert.match(bar, /was deleted outside zent-2/);
  assert.doesNotMatch(bar, /fail|not found/i);
  writeFileSync(notes, before + 'written after the delete\n');
  const merged = await settled((t) => t.endsWith('written after the delete\n'), 'the recreated note merged');
  assert.equal(merged, 'C' + before + 'written after the delete\n');
  assert.doesNotMatch(await topBar(), /was deleted/);
});

// The first letter is saved at once, the others wait for the save throttle (half a
// second), so the other program's change arrives while the editor holds unsaved edits.
async function typeWhileAnotherProgramWrites(write) {
  await caretToStart();
  await app.type('xyz');
  write();
}

test('edits here and by another program on different lines are merged and saved, and the user is told', async () => {
  const before = onDisk();
  await typeWhileAnotherProgramWrites(() => appendFileSync(notes, 'appended while typing\n'));
  const merged = await settled((t) => t.startsWith('xyz') && t.endsWith('appended while typing\n'), 'both edits saved');
  assert.equal(merged, 'xyz' + before + 'appended while typing\n');
  await waitFor(async () => /Merged a change made outside zent-2/.test(await topBar()), { what: 'the merge message' });
});

test('edits here and by another program on the same line keep both, marked, and a banner says where', async () => {
  const before = onDisk();
  const firstLine = before.slice(0, before.indexOf('\n'));
  await typeWhileAnotherProgramWrites(() => writeFileSync(notes, before.replace(firstLine, 'THEIRS ' + firstLine)));
  const merged = await settled((t) => t.includes('<<<<<<< your edits in zent-2'), 'the conflict saved');
  assert.ok(merged.includes('xyz' + firstLine + '\n'), 'our line is kept');
  assert.ok(merged.includes('THEIRS ' + firstLine + '\n'), 'their line is kept');
  assert.ok(merged.includes('>>>>>>> the change made outside zent-2\n'));
  // The banner follows the save that wrote the conflict.
  await waitFor(async () => /1 part of the note conflicts with a change made outside zent-2/.test(await banner()), {
    what: 'the conflict banner',
  });
  await app.exec(() => document.querySelector('.conflict-banner button').click());
  assert.equal(await banner(), '');
});

test('a sync tool that sets our version aside as a conflicting copy loses no typed line, and the keyboard stays in the note', async () => {
  await app.exec(() => document.querySelector('.conflict-banner button')?.click());
  const ancestor = await settled(() => true, 'the note in step');
  await app.key('ctrl+End');
  await app.type('typed here before the sync');
  await app.key('Return');
  const ours = await settled((t) => t.endsWith('typed here before the sync\n'), 'the typed line saved');
  // What Syncthing does when another device saved at the same time: our version goes aside
  // as a conflicting copy and the other device's takes its place.
  const copy = 'notes.sync-conflict-20240101-120000-ABCDEF1.txt';
  const theirs = 'written on the other device\n' + ancestor;
  renameSync(notes, join(home.zent, copy));
  writeFileSync(join(home.zent, '.syncthing.notes.txt.tmp'), theirs);
  renameSync(join(home.zent, '.syncthing.notes.txt.tmp'), notes);
  const merged = await settled(
    (t) => t.startsWith('written on the other device\n') && t.endsWith('typed here before the sync\n'),
    'both devices\' lines in the note',
  );
  assert.equal(merged, 'written on the other device\n' + ours);
  await waitFor(() => !existsSync(join(home.zent, copy)), { what: 'the merged copy removed' });
  assert.deepEqual(readdirSync(home.zent).filter((f) => f !== 'notes.txt' && f !== 'media'), []);
  assert.equal(await banner(), '', 'no banner for a clean merge');
  // Nothing took the keyboard: the next key lands in the note.
  await app.type('Z');
  await settled((t) => t === 'written on the other device\n' + ours + 'Z', 'a key typed after the merge saved');
});
