// What crosses the host's edge through the real bridge: strings the page cannot spell in
// UTF-8, arguments that cannot be sent, a FIFO among the media, a drop from another disk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, waitFor, waitForFile } from '../lib/app.mjs';

// A 1 x 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
const NOTE = 'see clip.png\n';

let app;
let home;
let note;
before(async () => {
  // The note names a FIFO in media from the start, so its thumbnail is asked for at once.
  home = makeHome({ notes: NOTE });
  mkdirSync(home.media);
  execFileSync('mkfifo', [join(home.media, 'clip.png')]);
  writeFileSync(join(home.zent, 'keep.txt'), 'kept');
  note = join(home.zent, 'notes.txt');
  app = await launch({ home });
  await app.waitForNote(1);
  await app.waitForPlugins();
});
after(async () => {
  await app?.quit();
  home?.remove();
});

/** Each call's rejection text, or 'ok'; all sent at once, so each must settle by itself. */
const settle = (calls) => app.exec((list) => {
  const deep = () => {
    let v = {};
    for (let i = 0; i < 30000; i++) v = { v };
    return v;
  };
  const sparse = () => {
    const a = [];
    a.length = 1e7;
    return a;
  };
  const made = {
    symbol: () => ({ filename: Symbol('notes') }),
    getter: () => ({ get filename() { throw new Error('no filename today'); } }),
    deep: () => ({ filename: 'notes.txt', ...deep() }),
    sparse: () => ({ filename: 'notes.txt', list: sparse() }),
  };
  return Promise.all(list.map(([cmd, args]) =>
    window.__ZENT__.invoke(cmd, typeof args === 'string' ? made[args]() : args).then(() => 'ok', (e) => String(e))));
}, calls);

test('strings with lone surrogates are refused by name and offset, and touch nothing', async () => {
  const results = await app.exec(() => Promise.all([
    ['write_file', { filename: 'notes.txt', content: 'new\uD800tail' }],
    ['delete_file', { filename: 'keep.txt\uD800.bak' }],
    ['write_file', { filename: 'notes.txt\uDC00.draft', content: 'draft' }],
    // A caret inside an emoji: half of it, as a slice at that offset gives.
    ['update_file', { filename: 'notes.txt', content: 'see \u{1F600}'.slice(0, 5) }],
  ].map(([cmd, args]) => window.__ZENT__.invoke(cmd, args).then(() => 'ok', (e) => String(e)))));
  assert.deepEqual(results, [
    'content is not valid Unicode: lone surrogate at UTF-16 offset 3',
    'filename is not valid Unicode: lone surrogate at UTF-16 offset 8',
    'filename is not valid Unicode: lone surrogate at UTF-16 offset 9',
    'content is not valid Unicode: lone surrogate at UTF-16 offset 4',
  ]);
  assert.equal(readFileSync(note, 'utf8'), NOTE);
  assert.equal(readFileSync(join(home.zent, 'keep.txt'), 'utf8'), 'kept');

  // Whole pairs, NULs and line ends arrive byte for byte.
  await app.exec(() => window.__ZENT__.invoke('write_file', { filename: 'exact.txt', content: 'a\u{1F600}b\u0000c\r\n' }));
  assert.deepEqual(readFileSync(join(home.zent, 'exact.txt')), Buffer.from('a\u{1F600}b\u0000c\r\n', 'utf8'));
});

test('calls whose arguments cannot be sent settle at once with a clear error', async () => {
  const results = await settle([
    ['read_file', 'symbol'],
    ['read_file', 'getter'],
    ['read_file', 'deep'],
    ['read_file', 'sparse'],
    ['read_file\u0000junk', { filename: 'notes.txt' }],
    ['read_file', { filename: 'notes.txt' }],
  ]);
  assert.equal(results[0], 'filename is a Symbol, which cannot be sent to the host');
  assert.equal(results[1], 'filename could not be read: no filename today');
  assert.match(results[2], /^v(\.v)+ is nested more than 64 levels deep$/);
  assert.equal(results[3], 'list is a sparse array');
  assert.equal(results[4], 'command `read_file\u0000junk` not found');
  assert.equal(results[5], 'ok', 'the bridge still works');
});

test('a FIFO named in the note leaves the window answering and saving', async () => {
  const fifo = join(home.media, 'clip.png');
  // The thumbnail was asked for at start; the handler refused it without waiting.
  const asset = await app.invoke('shell:test.asset', { url: 'asset://localhost/' + encodeURIComponent(fifo) });
  assert.equal(asset.status, 403);
  await assert.rejects(app.invoke('read_file', { filename: 'media/clip.png' }), (e) => {
    assert.equal(String(e.message ?? e), `${fifo} is not a regular file`);
    return true;
  });
  await app.type('x');
  await waitForFile(note, (t) => t === 'x' + NOTE, { what: 'the key saved after the FIFO was met', timeout: 20000 });
});

test('a real drop from /dev/shm is copied into media, typed into the note and removed there',
  { skip: !existsSync('/dev/shm') && 'no /dev/shm' }, async () => {
    const incoming = mkdtempSync('/dev/shm/zent-drop-');
    try {
      const source = join(incoming, 'photo.png');
      writeFileSync(source, PNG);
      await app.dragFiles([source]);
      await waitForFile(note, (t) => t.includes('photo.png\n'), { what: 'the dropped name saved', timeout: 20000 });
      assert.deepEqual(readFileSync(join(home.media, 'photo.png')), PNG);
      await waitFor(() => !existsSync(source), { what: 'the source removed' });
      assert.equal(await app.exec(() => document.querySelector('.top-nav')?.textContent ?? ''), '');
    } finally {
      rmSync(incoming, { recursive: true, force: true });
    }
  });
