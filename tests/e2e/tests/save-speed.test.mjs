// Saves that send only the changes since the last save: through the real bridge and the
// real host, the note on disk is byte for byte the text the page meant, with non-ASCII text,
// "\r", "<" and "&", and the autosave of a large note lands typed edits the same way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, sleep, waitFor } from '../lib/app.mjs';

const UNKNOWN_BASE = 'The text these changes were made against is not the last one saved';

// Lines mixing one-, two-, three- and four-byte characters, so that UTF-16 offsets and UTF-8
// byte offsets drift apart along the note.
const MIXED = 'Grüße κόσμε 日本語 😀 <b>&amp;</b>\r tail\n';
const big = (n) => Array.from({ length: n }, (_, i) => `${i} ${MIXED}`).join('');

let home;
let app;
let notes;

const bytesOnDisk = () => readFileSync(notes);
/** Applies [from, to, insert] changes in UTF-16 offsets, as the page counts them. */
function applied(text, changes) {
  let out = '';
  let pos = 0;
  for (const [from, to, insert] of changes) {
    out += text.slice(pos, from) + insert;
    pos = to;
  }
  return out + text.slice(pos);
}

before(async () => {
  home = makeHome({ notes: 'seed\n' });
  notes = join(home.zent, 'notes.txt');
  app = await launch({ home });
  await app.waitForNote(1);
  await sleep(600);
});

after(async () => {
  await app?.quit();
  home?.remove();
});

test('whole texts and changes against them land byte for byte', async () => {
  const large = big(4000);
  const cases = [
    { name: 'empty text, then an insertion', text: '', changes: [[0, 0, 'α<&>\r😀']] },
    { name: 'insertions after four-byte characters', text: '😀😀 x\n', changes: [[2, 2, 'β'], [4, 5, ''], [6, 6, '\r\n日']] },
    { name: 'a deletion across multi-byte characters', text: 'aé日😀z', changes: [[1, 5, '-']] },
    { name: 'no changes at all', text: 'unchanged\r\n', changes: [] },
    { name: 'a large note, edited near its start, middle and end', text: large,
      changes: [[3, 3, 'A'], [Math.floor(large.length / 2), Math.floor(large.length / 2) + 7, '🎉<&>'], [large.length - 1, large.length, '\r']] },
    { name: 'the whole text replaced', text: 'old text', changes: [[0, 8, '']] },
    // More edits than are moved in place: the text is rebuilt in one pass.
    { name: 'many changes at once', text: MIXED.repeat(20),
      changes: Array.from({ length: 12 }, (_, i) => [i * 40 + 12, i * 40 + 20, i % 2 ? '' : `é${i}😀`]) },
  ];
  for (const [index, c] of cases.entries()) {
    const name = `t${index}`;
    assert.deepEqual(await app.invoke('update_file', { filename: 'notes.txt', content: c.text, revision: name }),
      { message: 'File updated successfully' }, c.name);
    assert.equal(bytesOnDisk().toString('utf8'), c.text, `${c.name}: the whole text`);
    const reply = await app.invoke('update_file', { filename: 'notes.txt', base: name, changes: c.changes, revision: `${name}b` });
    assert.deepEqual(reply, { message: 'File updated successfully' }, c.name);
    const want = applied(c.text, c.changes);
    assert.ok(bytesOnDisk().equals(Buffer.from(want, 'utf8')), `${c.name}: the changed text`);
    // Changes chain: the next ones apply to the text just saved.
    await app.invoke('update_file', { filename: 'notes.txt', base: `${name}b`, changes: [[0, 0, '>']], revision: `${name}c` });
    assert.equal(bytesOnDisk().toString('utf8'), '>' + want, `${c.name}: chained`);
  }
});

test('a lone surrogate half is refused alike through changes and through the whole text, and saves nothing', async () => {
  const replies = await app.exec(async () => {
    const half = 'x\uD800y\uDC00z';
    const settle = (p) => p.then(() => 'ok', (e) => String(e));
    return [
      await settle(window.__ZENT__.invoke('update_file', { filename: 'notes.txt', content: 'c' + half })),
      await settle(window.__ZENT__.invoke('update_file', { filename: 'notes.txt', content: 'plain', revision: 's1' })),
      await settle(window.__ZENT__.invoke('update_file', { filename: 'notes.txt', base: 's1', changes: [[0, 0, 'c' + half]], revision: 's2' })),
    ];
  });
  assert.deepEqual(replies, [
    'content is not valid Unicode: lone surrogate at UTF-16 offset 2',
    'ok',
    'changes[0][2] is not valid Unicode: lone surrogate at UTF-16 offset 2',
  ]);
  assert.equal(bytesOnDisk().toString('utf8'), 'plain');
  // The refused changes named nothing: the text saved as s1 still takes changes.
  await app.invoke('update_file', { filename: 'notes.txt', base: 's1', changes: [[0, 0, '>']], revision: 's2' });
  assert.equal(bytesOnDisk().toString('utf8'), '>plain');
});

test('changes the host cannot place are refused with the text that asks for the whole, and touch nothing', async () => {
  await app.invoke('update_file', { filename: 'notes.txt', content: 'a😀b', revision: 'r1' });
  const refused = [
    { name: 'an unknown base', base: 'other', changes: [[0, 0, 'x']] },
    { name: 'an offset inside a surrogate pair', base: 'r1', changes: [[2, 2, 'x']] },
    { name: 'an offset beyond the text', base: 'r1', changes: [[5, 5, 'x']] },
    { name: 'changes out of order', base: 'r1', changes: [[3, 4, ''], [0, 1, '']] },
    { name: 'an end before its start', base: 'r1', changes: [[2, 1, '']] },
  ];
  for (const r of refused) {
    const reply = await app.call('update_file', { filename: 'notes.txt', base: r.base, changes: r.changes, revision: 'r2' });
    assert.deepEqual(reply, { ok: false, reason: UNKNOWN_BASE, type: 'string' }, r.name);
    assert.equal(bytesOnDisk().toString('utf8'), 'a😀b', r.name);
  }
  // A refusal leaves the named text in place: a good change still applies to it.
  await app.invoke('update_file', { filename: 'notes.txt', base: 'r1', changes: [[3, 3, 'c']], revision: 'r2' });
  assert.equal(bytesOnDisk().toString('utf8'), 'a😀cb');

  // Ill-formed changes are argument errors, as for any command.
  const bad = await app.call('update_file', { filename: 'notes.txt', base: 'r2', changes: [[0, 'x', '']] });
  assert.equal(bad.ok, false);
  assert.match(bad.reason, /^invalid args `changes` for command `update_file`: /);
  // Neither content nor changes: the usual error for the missing content.
  assert.deepEqual(await app.call('update_file', { filename: 'notes.txt' }),
    { ok: false, reason: 'invalid args `content` for command `update_file`: missing required key', type: 'string' });
  assert.equal(bytesOnDisk().toString('utf8'), 'a😀cb');

  // A missing note is not re-created by changes either.
  unlinkSync(notes);
  assert.deepEqual(await app.call('update_file', { filename: 'notes.txt', base: 'r2', changes: [[0, 0, 'x']], revision: 'r3' }),
    { ok: false, reason: 'File not found', type: 'string' });
  assert.equal(existsSync(notes), false);
  writeFileSync(notes, 'seed\n');
  // The page follows that outside change on its own time, naming the host's text anew: no
  // test that needs a named text may come after this one while this window lives.
});

test('typing into a large note lands every edit byte for byte', async () => {
  // About 10 MB: past the 8 MB steps a save is written in.
  const body = big(200000);
  // The caret comes back right after an emoji deep in the note: the edits land at UTF-16
  // offsets far from their UTF-8 byte offsets.
  const line = body.indexOf('\n12345 ') + 1;
  const caret = body.indexOf('😀', line) + 2;
  // Real key presses go to the focused window: only this app's window stays open.
  await app.quit();
  const own = makeHome({ notes: body });
  const file = join(own.zent, 'notes.txt');
  let other = await launch({ home: own, timeout: 60000 });
  const loaded = () => other.waitForNote(4, { timeout: 30000, what: 'the large note' });
  const landed = (want, what) =>
    waitFor(() => readFileSync(file).equals(Buffer.from(want, 'utf8')), { timeout: 5000, interval: 20, what });
  try {
    await loaded();
    // Quitting stores the caret of this run (0); keep the one set here for the next run.
    await other.exec((at) => {
      localStorage.setItem('cursor', String(at));
      const set = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key !== 'cursor') set.call(this, key, value);
      };
    }, caret);
    other = await other.restart();
    await loaded();
    await sleep(600);
    await other.key('BackSpace'); // the whole emoji, both halves
    await landed(body.slice(0, caret - 2) + body.slice(caret), 'the emoji deleted');
    await other.type('mid<&>');
    await landed(`${body.slice(0, caret - 2)}mid<&>${body.slice(caret)}`, 'text typed after multi-byte characters');
    await other.key('Return');
    await other.type('x');
    await landed(`${body.slice(0, caret - 2)}mid<&>\nx${body.slice(caret)}`, 'a new line');
  } finally {
    await other.quit();
    own.remove();
  }
});
