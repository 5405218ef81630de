// A history folder the app cannot write when it starts: read-only (a bind mount), immutable
// (chattr +i), or on a full disk (a small tmpfs). The page says so once it listens, the note
// saves all the same, and once a full disk has room again the message goes. Mounting and
// chattr need root: without it these cases are skipped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, run, waitFor, waitForFile } from '../lib/app.mjs';

const SEED = 'a note\n';
const root = process.getuid?.() === 0;
const skip = root ? false : 'needs root to mount and to set the immutable flag';

const problemOf = (app) => app.exec(() => document.querySelector('.history-problem')?.textContent ?? '');

/** Starts the app on a fresh home whose history folder `prepare` made unwritable, then runs `check`. */
async function withUnwritableFolder(prepare, undo, check) {
  const home = makeHome({ notes: SEED });
  const folder = join(home.state, 'app.zent.zent-2');
  mkdirSync(folder, { recursive: true });
  await prepare(folder);
  let app;
  try {
    app = await launch({ home });
    await app.waitForNote(1);
    await app.waitForPlugins();
    await check(app, folder, join(home.zent, 'notes.txt'));
  } finally {
    await app?.quit();
    await undo(folder).catch(() => {});
    home.remove();
  }
}

async function typedAndSaved(app, notes, text) {
  await app.key('ctrl+End');
  await app.type(text);
  await waitForFile(notes, (t) => t.endsWith(text), { what: `"${text}" on disk` });
}

const cases = [
  {
    name: 'a read-only folder',
    prepare: async (folder) => {
      await run('mount', ['--bind', folder, folder]);
      await run('mount', ['-o', 'remount,ro,bind', folder]);
    },
    undo: (folder) => run('umount', [folder]),
    reason: 'Read-only file system (os error 30)',
  },
  {
    name: 'an immutable folder',
    prepare: (folder) => run('chattr', ['+i', folder]),
    undo: (folder) => run('chattr', ['-i', folder]),
    reason: 'Operation not permitted (os error 1)',
  },
];

for (const c of cases) {
  test(`${c.name}: the page says the history cannot be saved, and the note saves`, { skip }, async () => {
    await withUnwritableFolder(c.prepare, c.undo, async (app, folder, notes) => {
      const problem = await waitFor(() => problemOf(app), { what: 'the message in the page' });
      assert.equal(problem, `The history could not be saved: cannot write in ${folder}: ${c.reason} (the note itself was saved)`);
      await typedAndSaved(app, notes, 'typed');
      assert.equal(await problemOf(app), problem, 'still true, and still shown');
    });
  });
}

test('a full disk: the message is shown, and it goes once there is room again', { skip }, async () => {
  await withUnwritableFolder(
    async (folder) => {
      await run('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', folder]);
      await run('dd', ['if=/dev/zero', `of=${join(folder, 'filler')}`, 'bs=4k']).catch(() => {});
    },
    (folder) => run('umount', [folder]),
    async (app, folder, notes) => {
      const problem = await waitFor(() => problemOf(app), { what: 'the message in the page' });
      assert.match(problem, /^The history could not be saved: .*(full|No space left on device).* \(the note itself was saved\)$/);
      await typedAndSaved(app, notes, 'while full');

      rmSync(join(folder, 'filler'));
      await typedAndSaved(app, notes, ' with room');
      await waitFor(async () => (await problemOf(app)) === '', { what: 'the message gone' });
      const versions = await app.invoke('list_versions', { filename: 'notes.txt' });
      assert.equal(await app.invoke('read_version', { filename: 'notes.txt', id: versions[0].id }), `${SEED}while full with room`);
    },
  );
});
