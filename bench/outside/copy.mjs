// Time from a sync tool's conflicting copy appearing until the merged note is shown, in the
// real app under Xvfb, at 1 and 10 MB. Each round types a line at the end (real keys), then
// does what Syncthing does when another device saved at the same time: our version goes
// aside as a conflicting copy and the other device's, a line added at its top, takes its
// place. Reference, in the same rounds: one bare read_file of the note through the bridge.
import { renameSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { noteOf, quantile } from '../common.mjs';

const SIZES = (process.env.ZENT_BENCH_SIZES ?? "1000000,10000000").split(",").map(Number);
const ROUNDS = 3;
const GOAL_MS = 1000;

const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
// Imported after DISPLAY is set: the app inherits it.
const { launch, makeHome, sleep, waitFor, textOf } = await import('../../tests/e2e/lib/app.mjs');

const median = (xs) => quantile(xs, 0.5);

const rows = [];
try {
  for (const size of SIZES) {
    const home = makeHome({ notes: noteOf(size) });
    const notes = join(home.zent, 'notes.txt');
    const app = await launch({ home, timeout: 120000 });
    try {
      await waitFor(() => app.exec(() => !!document.querySelector('.find-search-container')), { timeout: 120000, what: 'the app' });
      await sleep(1500);
      const shown = [];
      const removed = [];
      const reread = [];
      for (let round = 0; round < ROUNDS; round++) {
        const ancestor = textOf(notes);
        const typed = `typed here in round ${round}`;
        await app.key('ctrl+End');
        await app.type(typed);
        await app.key('Return');
        await waitFor(() => textOf(notes) === ancestor + typed + '\n', { timeout: 60000, what: 'the typed line saved' });
        await sleep(800);
        const other = `from the other device in round ${round}`;
        const copy = join(home.zent, `notes.sync-conflict-20240101-12000${round}-ABCDEF1.txt`);
        await app.exec((line) => {
          window.__shownAt = 0;
          const probe = () => {
            const top = document.querySelector('.cm-content')?.textContent ?? '';
            if (top.includes(line)) window.__shownAt = Date.now();
            else requestAnimationFrame(probe);
          };
          requestAnimationFrame(probe);
        }, other);
        await app.exec(() => document.querySelector('.cm-scroller').scrollTo(0, 0));
        const start = Date.now();
        renameSync(notes, copy);
        writeFileSync(notes + '.tmp', `${other}\n` + ancestor);
        renameSync(notes + '.tmp', notes);
        const shownAt = await waitFor(() => app.exec(() => window.__shownAt || null), { timeout: 60000, interval: 5, what: 'the merge shown' });
        shown.push(shownAt - start);
        await waitFor(() => !existsSync(copy), { timeout: 60000, interval: 5, what: 'the copy removed' });
        removed.push(Date.now() - start);
        const merged = textOf(notes);
        if (!merged.startsWith(other) || !merged.endsWith(typed + '\n')) throw new Error(`round ${round}: a line is missing`);
        await sleep(300);
        reread.push(
          await app.execWithin(60000, async () => {
            const t = performance.now();
            await window.__ZENT__.invoke('read_file', { filename: 'notes.txt' });
            return performance.now() - t;
          }),
        );
        await sleep(500);
      }
      rows.push({ size, shown: median(shown), removed: median(removed), reread: median(reread) });
    } finally {
      await app.quit();
      home.remove();
    }
  }
} finally {
  xvfb.kill();
}

console.log(
  `${'note'.padEnd(8)} ${'merge shown ms'.padStart(15)} ${'copy removed ms'.padStart(16)} ${'bare re-read ms'.padStart(16)} ${'ratio'.padStart(7)} ${'goal ≤1 s'.padStart(10)}`,
);
for (const { size, shown, removed, reread } of rows) {
  console.log(
    `${(size / 1e6 + ' MB').padEnd(8)} ${shown.toFixed(0).padStart(15)} ${removed.toFixed(0).padStart(16)} ${reread.toFixed(0).padStart(16)} ${(shown / reread).toFixed(2).padStart(7)} ${(shown <= GOAL_MS ? 'met' : 'MISSED').padStart(10)}`,
  );
}
