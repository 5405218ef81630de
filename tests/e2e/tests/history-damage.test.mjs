// A damaged history store in the real app: garbage over its header, and 8 KB of garbage in
// its middle. Each time the store is kept aside, a new one is started, the page names the
// kept copy, and the note saves as ever.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, waitFor, waitForFile } from '../lib/app.mjs';

const STORE = 'history.sqlite';
// Text that does not compress: the store's pages then hold mostly the note's bytes.
const SEED = Array.from({ length: 3000 }, () => randomBytes(60).toString('base64')).join('\n') + '\n';
let template;

before(async () => {
  // A store as the app leaves it: the note as opened, then a typed change.
  template = makeHome({ notes: SEED });
  const app = await launch({ home: template });
  await app.waitForNote(20);
  await app.waitForPlugins();
  await app.key('ctrl+Home');
  await app.type('typed ');
  await waitForFile(join(template.zent, 'notes.txt'), (t) => t.startsWith('typed '), { what: 'the typed word on disk' });
  await waitFor(async () => (await app.invoke('list_versions', { filename: 'notes.txt' })).length >= 2, {
    what: 'two versions kept',
  });
  await app.quit();
});

after(() => template?.remove());

const damages = [
  ['100 bytes of garbage over the header', (bytes) => randomBytes(100).copy(bytes, 0)],
  ['8 KB of garbage in the middle', (bytes) => randomBytes(8192).copy(bytes, Math.floor(bytes.length / 2) + 123)],
];

for (const [name, damage] of damages) {
  test(`${name}: the store is kept aside, the page names it, and the note saves`, async () => {
    const home = makeHome({ notes: SEED });
    const folder = join(home.state, 'app.zent.zent-2');
    mkdirSync(folder, { recursive: true });
    for (const file of readdirSync(join(template.state, 'app.zent.zent-2')))
      if (file.startsWith(STORE)) copyFileSync(join(template.state, 'app.zent.zent-2', file), join(folder, file));
    const bytes = readFileSync(join(folder, STORE));
    assert.ok(bytes.length > 100000, `a store of some size (${bytes.length} bytes)`);
    damage(bytes);
    writeFileSync(join(folder, STORE), bytes);

    const app = await launch({ home });
    try {
      await app.waitForNote(20);
      await app.waitForPlugins();
      const banner = await waitFor(() => app.exec(() => document.querySelector('.history-set-aside')?.textContent ?? ''), {
        what: 'the banner naming the kept copy',
      });
      const kept = readdirSync(folder).filter((f) => f.startsWith(`${STORE}.broken-`) && !/-(wal|shm)$/.test(f));
      assert.equal(kept.length, 1, 'one copy kept aside');
      assert.match(banner, /^The history was damaged \(.+\), so it was kept as .+ and a new one was started/);
      assert.ok(banner.includes(`kept as ${join(folder, kept[0])} `), banner);

      await app.key('ctrl+Home');
      await app.type('after ');
      const notes = join(home.zent, 'notes.txt');
      await waitForFile(notes, (t) => t === `after ${SEED}`, { what: 'the note saved' });
      await waitFor(async () => (await app.invoke('list_versions', { filename: 'notes.txt' })).length >= 2, {
        what: 'versions in the new store',
      });
      const versions = await app.invoke('list_versions', { filename: 'notes.txt' });
      assert.equal(await app.invoke('read_version', { filename: 'notes.txt', id: versions[0].id }), `after ${SEED}`);
      assert.equal(await app.exec(() => document.querySelector('.history-problem')), null, 'nothing else to tell');

      // Told once: dismissed, it stays away.
      await app.exec(() => document.querySelector('.history-set-aside button').click());
      await app.type('more ');
      await waitForFile(notes, (t) => t.startsWith('after more '), { what: 'the next save' });
      assert.equal(await app.exec(() => document.querySelector('.history-set-aside')), null);
      assert.ok(existsSync(join(folder, kept[0])), 'the kept copy stays');
    } finally {
      await app.quit();
      home.remove();
    }
  });
}
