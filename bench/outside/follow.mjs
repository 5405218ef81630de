// Latency from another program's append to the note until the editor shows it (the next
// frame after the change is in the editor), in the real app under Xvfb, for notes of 10
// and 100 MB. Reference, in the same rounds: one bare read_file of the same note through
// the bridge, what re-reading the note alone costs.
import { appendFileSync } from 'node:fs';
import { join } from 'node:path';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';

const SIZES = [10_000_000, 100_000_000];
const ROUNDS = 5;
const GOAL_MS = 300;

const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
// Imported after DISPLAY is set: the app inherits it.
const { launch, makeHome, sleep, waitFor } = await import('../../tests/e2e/lib/app.mjs');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function noteOf(size) {
  const lines = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const line = `${i} meeting notes: the quick brown fox jumps over the lazy dog ${i % 97}\n`;
    lines.push(line);
    length += line.length;
  }
  return lines.join('');
}

const rows = [];
try {
  for (const size of SIZES) {
    const home = makeHome({ notes: noteOf(size) });
    const notes = join(home.zent, 'notes.txt');
    const app = await launch({ home, timeout: 120000 });
    try {
      await waitFor(() => app.exec(() => !!document.querySelector('.find-search-container')), { timeout: 120000, what: 'the app' });
      await sleep(1500);
      const follow = [];
      const reread = [];
      for (let round = 0; round < ROUNDS; round++) {
        const marker = `appended in round ${round}\n`;
        // Nothing else edits the note meanwhile: the editor's next input is the append coming in.
        await app.exec(() => {
          window.__shownAt = 0;
          const editor = document.querySelector('.editor');
          const onInput = () => {
            editor.removeEventListener('input', onInput);
            requestAnimationFrame(() => (window.__shownAt = Date.now()));
          };
          editor.addEventListener('input', onInput);
        });
        const start = Date.now();
        appendFileSync(notes, marker);
        const shownAt = await waitFor(() => app.exec(() => window.__shownAt || null), { timeout: 60000, interval: 5, what: 'the append shown' });
        follow.push(shownAt - start);
        await sleep(300);
        reread.push(
          await app.execWithin(60000, async () => {
            const t = performance.now();
            await window.__ZENT__.invoke('read_file', { filename: 'notes.txt' });
            return performance.now() - t;
          }),
        );
        await sleep(300);
      }
      rows.push({ size, follow: median(follow), reread: median(reread) });
    } finally {
      await app.quit();
      home.remove();
    }
  }
} finally {
  xvfb.kill();
}

console.log(`${'note'.padEnd(8)} ${'append shown ms'.padStart(16)} ${'bare re-read ms'.padStart(16)} ${'ratio'.padStart(7)} ${'goal 10MB'.padStart(10)}`);
for (const { size, follow, reread } of rows) {
  const goal = size === 10_000_000 ? (follow <= GOAL_MS ? 'met' : 'MISSED') : '-';
  console.log(
    `${(size / 1e6 + ' MB').padEnd(8)} ${follow.toFixed(0).padStart(16)} ${reread.toFixed(0).padStart(16)} ${(follow / reread).toFixed(2).padStart(7)} ${goal.padStart(10)}`,
  );
}
