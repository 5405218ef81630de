// Start-up, typing latency and memory of the real app under Xvfb (WebKitWebDriver), for
// notes of 100 KB, 1 MB, 10 MB and 100 MB, beside the app with an empty note measured in
// the same run. Prints one table.
import { readFileSync } from 'node:fs';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { noteOf, quantile } from '../common.mjs';

const KB = 1024;
const MB = 1024 * KB;
const CASES = [
  { label: 'empty', size: 0, rounds: 3 },
  { label: '100 KB', size: 100 * KB, rounds: 3 },
  { label: '1 MB', size: MB, rounds: 3 },
  { label: '10 MB', size: 10 * MB, rounds: 3 },
  { label: '100 MB', size: 100 * MB, rounds: 1 },
];
const KEYS = 'the quick brown fox jumps over the lazy dog. ';
const KEY_DELAY_MS = 90; // a fast typist

const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
// Imported after DISPLAY is set: the app inherits it.
const { launch, makeHome, run, sleep, waitFor, descendants, cmdlineOf, pssKiB } = await import('../../tests/e2e/lib/app.mjs');

const CLK_TCK = 100;
const bootEpochMs = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000;
/** Wall-clock time (epoch ms, 10 ms resolution) at which a process started. */
function startEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootEpochMs + (Number(fields[19]) / CLK_TCK) * 1000;
}

/** Proportional set size in MB of the app and every process it started, in all and of the web process. */
function pssMb(pid) {
  let kb = 0;
  let webKb = 0;
  for (const p of [pid, ...descendants(pid)]) {
    const own = pssKiB(p);
    kb += own;
    if (cmdlineOf(p).includes('WebKitWebProcess')) webKb += own;
  }
  return { all: kb / 1024, web: webKb / 1024 };
}

/** Starts the app on a note; resolves with the time from the process start to the note being shown. */
async function startOn(note, timeout) {
  const home = makeHome({ notes: note });
  const app = await launch({ home, timeout: 60000 });
  const shownEpoch = await waitFor(
    () =>
      app.exec(() => {
        const mark = performance.getEntriesByName('zent:note-shown')[0];
        return mark ? performance.timeOrigin + mark.startTime : null;
      }),
    { timeout, interval: 25, what: 'the note in the editor' },
  );
  return { app, home, startupMs: shownEpoch - startEpochMs(app.pid) };
}

/** Types real keys at the top of the note; returns each key press's time to the next frame. */
async function typingLatencies(app) {
  await app.waitForPlugins();
  // The same measure as the inspector's "editor-keydown" statistic.
  await app.exec(() => {
    window.__keyLag = [];
    document.querySelector('.editor').addEventListener('keydown', () => {
      const start = performance.now();
      requestAnimationFrame(() => window.__keyLag.push(performance.now() - start));
    });
  });
  await app.focus();
  await run('xdotool', ['type', '--delay', String(KEY_DELAY_MS), KEYS + KEYS], { timeout: 120000 });
  await sleep(1500);
  return app.exec(() => window.__keyLag);
}

const rows = [];
try {
  for (const c of CASES) {
    const note = noteOf(c.size);
    const startups = [];
    let row = { label: c.label, bytes: Buffer.byteLength(note) };
    for (let round = 0; round < c.rounds; round++) {
      const { app, home, startupMs } = await startOn(note, 300000);
      startups.push(startupMs);
      try {
        if (round === c.rounds - 1) {
          await sleep(3000); // past the start-up's garbage
          ({ all: row.pss, web: row.web } = pssMb(app.pid));
          const lags = await typingLatencies(app);
          row.keys = lags.length;
          row.median = quantile(lags, 0.5);
          row.p90 = quantile(lags, 0.9);
        }
      } finally {
        await app.quit().catch(() => {});
        home.remove();
      }
    }
    row.startup = quantile(startups, 0.5);
    rows.push(row);
    process.stderr.write(`bench/ui: ${c.label} done\n`);
  }
} finally {
  xvfb.kill('SIGTERM');
}

const empty = rows[0];
const f = (x, d = 0) => (Number.isFinite(x) ? x.toFixed(d) : '-');
console.log('Editor in the real app (start-up: median of runs, from process start to the note shown;');
console.log(`typing: ${2 * KEYS.length} real key presses ${KEY_DELAY_MS} ms apart at the top of the note, key press to next frame;`);
console.log('memory: PSS of the app, web and network processes after loading)');
console.log('');
console.log('| note    | bytes     | start-up ms | x empty | typing median ms | typing p90 ms | memory MB | x empty | web process MB |');
console.log('|---------|-----------|-------------|---------|------------------|---------------|-----------|---------|----------------|');
for (const r of rows) {
  console.log(
    `| ${r.label.padEnd(7)} | ${String(r.bytes).padStart(9)} | ${f(r.startup).padStart(11)} | ${f(r.startup / empty.startup, 2).padStart(7)} | ${f(r.median, 1).padStart(16)} | ${f(r.p90, 1).padStart(13)} | ${f(r.pss).padStart(9)} | ${f(r.pss / empty.pss, 2).padStart(7)} | ${f(r.web).padStart(14)} |`,
  );
}
const ten = rows.find((r) => r.label === '10 MB');
console.log('');
console.log(`goals at 10 MB: typing p90 <= 16.7 ms: ${f(ten.p90, 1)}; start-up <= 1.5 x empty: ${f(ten.startup / empty.startup, 2)}; memory <= 1.5 x empty: ${f(ten.pss / empty.pss, 2)}`);
