// The note's history in the real app: real key presses, the real store under the
// temporary state folder, and the note checked on disk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, sleep, textOf, waitFor, waitForFile } from '../lib/app.mjs';

const SEED = 'Grüße\r\nfrom the first line\r\n';
let home;
let app;
let notes;

const diskWhere = (pred, what, timeout = 10000) => waitForFile(notes, pred, { what, timeout });
const versions = () => app.invoke('list_versions', { filename: 'notes.txt' });

before(async () => {
  home = makeHome({ notes: SEED });
  notes = join(home.zent, 'notes.txt');
  app = await launch({ home });
  await app.waitForNote(2);
  await app.waitForPlugins();
  await sleep(600); // past the first save's throttle window
});

after(async () => {
  await app?.quit();
  home?.remove();
});

test('type, wait, type more, then restore the earlier version from History; Ctrl+Z brings the newer text back', async () => {
  await app.type('one ');
  const earlier = await diskWhere((t) => t === 'one ' + SEED, 'the first words on disk');
  await sleep(1200);
  await app.type('two ');
  const newer = await diskWhere((t) => t === 'one two ' + SEED, 'the newer words on disk');
  await waitFor(async () => (await versions()).length >= 2, { what: 'two versions in history' });
  assert.ok(existsSync(join(home.state, 'app.zent.zent-2', 'history.sqlite')), 'the store is in the state folder');

  await app.key('shift+ctrl+h');
  await waitFor(() => app.exec(() => document.querySelectorAll('.history-version').length >= 2), {
    what: 'the History panel with its versions',
    timeout: 15000,
  });
  // The version whose size is the earlier text's: pick it in the list.
  const list = await versions();
  const target = list.find((v) => v.size === Buffer.byteLength(earlier));
  assert.ok(target, 'the earlier text is a stored version');
  assert.equal(await app.invoke('read_version', { filename: 'notes.txt', id: target.id }), earlier);
  await app.exec((id) => document.querySelector(`.history-version[data-id="${id}"]`).click(), target.id);
  await waitFor(() => app.exec(() => !!document.querySelector('.history-diff .cm-mergeView')), { what: 'the diff' });
  await app.exec(() => document.querySelector('.history-restore').click());

  await diskWhere((t) => t === earlier, 'the restored version on disk');
  assert.equal(await app.exec(() => !!document.querySelector('.history-panel')), false, 'the panel closed');
  await sleep(700);
  await app.key('ctrl+z');
  await diskWhere((t) => t === newer, 'the newer text back after Ctrl+Z');
  assert.equal(textOf(notes), newer);
});

test('Escape closes the panel and leaves the note alone', async () => {
  const before = textOf(notes);
  await app.key('shift+ctrl+h');
  await waitFor(() => app.exec(() => !!document.querySelector('.history-panel')), { what: 'the panel' });
  await app.key('Escape');
  await waitFor(() => app.exec(() => !document.querySelector('.history-panel')), { what: 'the panel closed' });
  await sleep(700);
  assert.equal(textOf(notes), before);
});
