// Two zent-2 processes on one HOME, each on its own session bus and display, typing into
// the same note at the same moment: one keeps the history and the other says it keeps
// none; every stored version rebuilds. When the first quits, the second takes over.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launch, makeHome, sleep, textOf, waitFor } from '../lib/app.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const SEED = 'top\n1\n2\n3\n4\nbottom\n';
const SEED_LINES = new Set(SEED.split('\n'));
const LINES_A = Array.from({ length: 8 }, (_, i) => `A${i} apple pie`);
const LINES_B = Array.from({ length: 8 }, (_, i) => `B${i} berry jam`);
const HELD = 'The history is being kept by another zent-2 that is running; this one keeps none until that one ends';

let home;
let first;
let second;
let xvfb;
let notes;

// The note is small: every line is rendered.
const editorText = (app) => app.exec(() => [...document.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\n'));
const problemOf = (app) => app.exec(() => document.querySelector('.history-problem')?.textContent ?? '');

before(async () => {
  home = makeHome({ notes: SEED });
  notes = join(home.zent, 'notes.txt');
  first = await launch({ home });
  await first.waitForNote(6);
  await first.waitForPlugins();
  const other = await startXvfb();
  xvfb = other.xvfb;
  second = await launch({ home, display: other.display });
  await second.waitForNote(6);
  await second.waitForPlugins();
});

after(async () => {
  await second?.quit();
  await first?.quit();
  xvfb?.kill('SIGTERM');
  home?.remove();
});

// A line a version may hold: the seed's, one typed whole or in part, or a merge marker.
function soundLine(line) {
  if (SEED_LINES.has(line) || /^(<<<<<<<|=======|>>>>>>>)/.test(line)) return true;
  return [...LINES_A, ...LINES_B].some((typed) => typed.startsWith(line));
}

test('the second process on a home keeps no history and says so; every version typed at once rebuilds', async () => {
  await waitFor(async () => (await problemOf(second)) === HELD, { what: 'the second window saying it keeps no history' });
  assert.equal(await problemOf(first), '', 'the first keeps the history');

  // A types at the end of the note, B after its first line, both at the same time.
  await first.key('ctrl+End');
  await second.key('ctrl+Home');
  await second.key('End');
  const typeLines = async (app, lines, enterFirst) => {
    for (const line of lines) {
      if (enterFirst) await app.key('Return');
      await app.type(line);
      if (!enterFirst) await app.key('Return');
    }
  };
  await Promise.all([typeLines(first, LINES_A, false), typeLines(second, LINES_B, true)]);
  // Both editors and the disk agree, and stay so.
  let settled = '';
  await waitFor(
    async () => {
      await sleep(1500);
      const disk = textOf(notes);
      const [a, b] = await Promise.all([first, second].map(editorText));
      const same = disk === settled && a === disk && b === disk;
      settled = disk;
      return same && LINES_A.every((l) => disk.includes(l)) && LINES_B.every((l) => disk.includes(l));
    },
    { timeout: 60000, what: 'every typed line on disk, settled' },
  );

  const versions = await first.invoke('list_versions', { filename: 'notes.txt' });
  assert.ok(versions.length >= 4, `several versions kept (${versions.length})`);
  for (const version of versions) {
    const text = await first.invoke('read_version', { filename: 'notes.txt', id: version.id });
    assert.equal(Buffer.byteLength(text), version.size, `version ${version.id} has its size`);
    const strange = text.split('\n').filter((line) => !soundLine(line));
    assert.deepEqual(strange, [], `version ${version.id} holds only whole or typed lines`);
  }
  const newest = await first.invoke('read_version', { filename: 'notes.txt', id: versions[0].id });
  assert.equal(newest, textOf(notes), 'the newest version is the note on disk');
  await assert.rejects(second.invoke('list_versions', { filename: 'notes.txt' }), new RegExp(HELD.slice(0, 40)));
});

test('once the first quits, the second keeps the history and its message goes', async () => {
  await first.quit();
  first = null;
  await second.key('ctrl+End');
  await second.type('C after the first quit');
  await waitFor(async () => (await problemOf(second)) === '', { what: 'the message gone from the second window' });
  // Its own saves are kept now, the last one included.
  await waitFor(
    async () => {
      const versions = await second.invoke('list_versions', { filename: 'notes.txt' });
      return (await second.invoke('read_version', { filename: 'notes.txt', id: versions[0].id })).includes('C after the first quit');
    },
    { what: 'the typed line in the newest version' },
  );
  const versions = await second.invoke('list_versions', { filename: 'notes.txt' });
  for (const version of versions) await second.invoke('read_version', { filename: 'notes.txt', id: version.id });
});
