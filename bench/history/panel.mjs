// The History panel in the real app under Xvfb (WebKitWebDriver), on notes of 10 MB and
// 100 MB with a few saves behind them: from the shortcut to the list, from the shortcut to
// the first diff, from a click on another version to its diff, and the longest time the
// page went without a frame meanwhile (a frozen window). Beside it, in the same run: the
// Find panel's shortcut to its field, measured the same way (the reference for a panel
// with no work behind it: key press, menu debounce and a frame), and the longest gap while
// the note is only scrolled.
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { noteOf } from '../common.mjs';

const MB = 1024 * 1024;
const CASES = [
  { label: '10 MB', size: 10 * MB },
  { label: '100 MB', size: 100 * MB },
];

const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
const { launch, makeHome, sleep, waitFor } = await import('../../tests/e2e/lib/app.mjs');

// Frames are counted in the page; `gap` is the longest time between two of them.
const startFrames = (app) =>
  app.exec(() => {
    const w = window;
    w.__frames = { last: performance.now(), gap: 0, running: true };
    const tick = (now) => {
      const f = w.__frames;
      f.gap = Math.max(f.gap, now - f.last);
      f.last = now;
      if (f.running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
const stopFrames = (app) =>
  app.exec(() => {
    window.__frames.running = false;
    return window.__frames.gap;
  });

/** Runs `act`, then waits for `ready` (polled in the page); the time between, and the longest frame gap. */
async function timed(app, act, ready, what) {
  await startFrames(app);
  const start = Date.now();
  await act();
  await waitFor(() => app.exec(ready), { timeout: 120000, interval: 20, what });
  const ms = Date.now() - start;
  await sleep(200);
  return { ms, gap: await stopFrames(app) };
}

const rows = [];
try {
  for (const c of CASES) {
    const home = makeHome({ notes: noteOf(c.size) });
    const app = await launch({ home, timeout: 300000 });
    try {
      await app.waitForNote(2, { timeout: 300000 });
      await app.waitForPlugins();
      await sleep(3000);
      // Two saves apart, so that the panel has an earlier version to show.
      for (const words of ['one ', 'two ']) {
        await app.type(words);
        await sleep(Math.max(1500, c.size / 20000));
      }
      await waitFor(async () => (await app.invoke('list_versions', { filename: 'notes.txt' })).length >= 3, {
        timeout: 120000,
        what: 'versions in the history',
      });
      const scroll = await timed(
        app,
        () => app.exec(() => document.querySelector('.cm-scroller').scrollBy(0, 4000)),
        () => true,
        'scrolled',
      );
      const find = await timed(
        app,
        () => app.key('ctrl+f'),
        () => document.querySelector('.find-search-container')?.style.display === 'block',
        'the Find field',
      );
      await app.key('Escape');
      await waitFor(() => app.exec(() => document.querySelector('.find-search-container').style.display === 'none'), {
        what: 'Find closed',
      });
      const list = await timed(
        app,
        () => app.key('shift+ctrl+h'),
        () => document.querySelectorAll('.history-version').length >= 3,
        'the list',
      );
      const first = await timed(app, async () => {}, () => !!document.querySelector('.history-diff .cm-mergeView'), 'the first diff');
      const other = await timed(
        app,
        () => app.exec(() => document.querySelectorAll('.history-version')[2].click()),
        () =>
          document.querySelectorAll('.history-version')[2].classList.contains('selected') &&
          !!document.querySelector('.history-diff .cm-mergeView'),
        'the diff of another version',
      );
      rows.push({ label: c.label, find, list, first: { ms: list.ms + first.ms, gap: Math.max(list.gap, first.gap) }, other, scroll });
    } finally {
      await app.quit().catch(() => {});
      home.remove();
    }
    process.stderr.write(`bench/history: ${c.label} done\n`);
  }
} finally {
  xvfb.kill('SIGTERM');
}

const f = (x) => (Number.isFinite(x) ? x.toFixed(0) : '-');
console.log('History panel in the real app (ms; longest frame gap: the longest the window went without painting)');
console.log('');
console.log('| note   | Find: shortcut to field | shortcut to list | x Find | shortcut to first diff | longest gap | another version | longest gap | gap while scrolling |');
console.log('|--------|-------------------------|------------------|--------|------------------------|-------------|-----------------|-------------|---------------------|');
for (const r of rows) {
  console.log(
    `| ${r.label.padEnd(6)} | ${f(r.find.ms).padStart(23)} | ${f(r.list.ms).padStart(16)} | ${(r.list.ms / r.find.ms).toFixed(2).padStart(6)} | ${f(r.first.ms).padStart(22)} | ${f(r.first.gap).padStart(11)} | ${f(r.other.ms).padStart(15)} | ${f(r.other.gap).padStart(11)} | ${f(r.scroll.gap).padStart(19)} |`,
  );
}
const big = rows.find((r) => r.label === '100 MB');
if (big) {
  console.log(`\ngoal at 100 MB: the panel open <= 500 ms: list ${f(big.list.ms)} ms from the key press, ` +
    `${f(big.list.ms - big.find.ms)} ms more than the Find panel takes in the same window`);
}
