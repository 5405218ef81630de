// The Go menu on a note of years, in the real app under Xvfb: a 100 MB note of 30,000
// dated pages (three a day, with links, tasks, bullets and entries in their text).
// - Go to Date: from the menu event reaching the page (Ctrl+G by xdotool) to the calendar
//   painted, and to its days marked; cold (the host lists every page) and warm (listed).
// - Choosing a day: from the Enter keydown in the box to the day's page painted.
// - Previous/Next Page: from the menu event to the page painted.
// - The host's list_pages beside search_text over the same note in the same run, each
//   called from the page, and ripgrep counting the dividers.
// - Typing with the styling on and off (alternating rounds): key to next frame, and the
//   longest gap between frames while typing.
// - Idle: CPU of the app and its web process over 10 s with nothing happening.
// With ZENT_BENCH_BEFORE=<a build of zent-2 from before list_pages took `columns`>, both run
// at once on the same note and every figure is taken from each in turn, round by round.
import { execFileSync } from 'node:child_process';
import { writeFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { cpuMs, quantile } from '../common.mjs';

const PAGES = 30_000;
const TARGET = 100 * 1024 * 1024;
const ROUNDS = Number(process.env.ZENT_BENCH_ROUNDS) || 5;

/** The note: PAGES dated pages from Jan 1, 2017, three a day, about TARGET bytes in all. */
function note() {
  const words = 'the of and to in is you that it was for on are as with they at be this have from or one had by word but not what all were we when your can said there use each which do how their if will up other about out many then them these so some would make like into time has look two more write go see number no way could people than first water been call who oil now find long down day did get come made may part'.split(' ');
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const line = () => {
    let out = '';
    for (let w = 4 + Math.floor(next() * 10); w > 0; w--) out += (out ? ' ' : '') + words[Math.floor(next() * words.length)];
    return out;
  };
  const fmt = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' });
  const bodyBytes = Math.floor(TARGET / PAGES) - 140;
  const parts = ['welcome\n'];
  for (let p = 0; p < PAGES; p++) {
    const date = fmt.format(new Date(Date.UTC(2017, 0, 1 + Math.floor(p / 3))));
    const time = ['8:05 AM', '1:30 PM', '9:45 PM'][p % 3];
    let body = `- [ ] call about https://example.com/item/${p}\n- [x] done ${p}\n\n--- 10:1${p % 10} AM        \n`;
    while (body.length < bodyBytes) body += line() + '\n';
    parts.push('\n'.repeat(10) + '\n' + date + ' '.repeat(10) + time + '\n' + '_'.repeat(80) + '\n\n' + body);
  }
  return parts.join('');
}

const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
// Imported after DISPLAY is set: the app inherits it.
const { launch, makeHome, sleep, waitFor, descendants } = await import('../../tests/e2e/lib/app.mjs');

/** CPU time in ms used so far by the app and every process it started. */
const treeCpuMs = (pid) => [pid, ...descendants(pid)].reduce((ms, p) => ms + cpuMs(p), 0);

/** ms from the newest mark `from` to the first later mark `to`, once there is one. */
function between(app, from, to, timeout = 120000) {
  return waitFor(
    () =>
      app.exec(
        (a, b) => {
          const start = performance.getEntriesByName(a).at(-1)?.startTime;
          const end = performance.getEntriesByName(b).filter((m) => start !== undefined && m.startTime >= start)[0]?.startTime;
          return start !== undefined && end !== undefined ? end - start : null;
        },
        from,
        to,
      ),
    { timeout, interval: 10, what: `${from} to ${to}` },
  );
}

const clearMarks = (app) => app.exec(() => performance.clearMarks());

/** Types real keys; returns key-to-next-frame times and the longest frame gap while typing. */
async function typing(app, plain) {
  await app.exec((flag) => {
    localStorage.setItem('zent:plain-view', flag ? '1' : '0');
    window.__lags = [];
    window.__gap = 0;
    let last = performance.now();
    window.__frames = true;
    const tick = (t) => {
      window.__gap = Math.max(window.__gap, t - last);
      last = t;
      if (window.__frames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__onKey ??= () => {
      const start = performance.now();
      requestAnimationFrame(() => window.__lags.push(performance.now() - start));
    };
    document.querySelector('.editor').addEventListener('keydown', window.__onKey);
  }, plain);
  await app.focus();
  await app.x('xdotool', ['type', '--delay', '60', 'the quick brown fox jumps over the lazy dog '], { timeout: 60000 });
  await sleep(500);
  return app.exec(() => {
    window.__frames = false;
    document.querySelector('.editor').removeEventListener('keydown', window.__onKey);
    return { lags: window.__lags, gap: window.__gap };
  });
}

const folder = mkdtempSync(join(tmpdir(), 'zent-bench-pages-'));
const text = note();
const file = join(folder, 'notes.txt');
writeFileSync(file, text);
const builds = [{ name: 'this build' }];
if (process.env.ZENT_BENCH_BEFORE) builds.unshift({ name: 'before', binary: process.env.ZENT_BENCH_BEFORE });
const newFigures = () => ({ cold: [], coldMarked: [], edited: [], editedMarked: [], warm: [], warmMarked: [], choose: [], step: [], list: [], search: [], rg: [], typingOn: [], typingOff: [], gapOn: [], gapOff: [], idle: NaN, headings: 0 });
let load = '';
try {
  for (const build of builds) {
    // Each on a display of its own: the keys go to its window alone.
    if (build !== builds[0]) build.screen = await startXvfb();
    build.home = makeHome({ notes: text });
    build.app = await launch({
      home: build.home,
      timeout: 300000,
      ...(build.binary ? { binary: build.binary } : {}),
      ...(build.screen ? { display: build.screen.display } : {}),
    });
    build.fig = newFigures();
  }
  for (const { app } of builds) {
    await app.waitForNote(1, { timeout: 300000 });
    await app.waitForPlugins({ timeout: 300000 });
  }
  await sleep(5000);
  load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  /** Ctrl+G: ms to the calendar painted and to its days marked; then Escape. */
  const goToDate = async (app, close) => {
    await clearMarks(app);
    await app.key('ctrl+g');
    const shown = await between(app, 'zent:go-requested', 'zent:go-calendar-shown');
    const marked = await between(app, 'zent:go-requested', 'zent:go-calendar-marked');
    if (close) {
      await app.key('Escape');
      await sleep(300);
    }
    return [shown, marked];
  };
  // Cold: the first Go to Date.
  for (const { app, fig } of builds) [fig.cold[0], fig.coldMarked[0]] = await goToDate(app, true);
  for (let r = 0; r < ROUNDS; r++) {
    for (const { app, fig, binary } of builds) {
      // The host's two scans, called from the page as the app calls them, and ripgrep on the same file.
      const ask = binary ? { limit: 20000 } : { limit: 100000, columns: true };
      const calls = await app.exec(async (ask) => {
        const t0 = performance.now();
        const list = await window.__ZENT__.invoke('list_pages', { filename: 'notes.txt', offset: 0, kind: 'page', ...ask });
        const t1 = performance.now();
        await window.__ZENT__.invoke('search_text', { filename: 'notes.txt', query: 'done', offset: 0, limit: 200 });
        return { list: t1 - t0, search: performance.now() - t1, total: list.total_headings };
      }, ask);
      fig.headings = calls.total;
      fig.list.push(calls.list);
      fig.search.push(calls.search);
      const t = process.hrtime.bigint();
      execFileSync('rg', ['--count', '--fixed-strings', '_'.repeat(80), file]);
      fig.rg.push(Number(process.hrtime.bigint() - t) / 1e6);

      // Warm: the list is in hand.
      const [shown, marked] = await goToDate(app, false);
      fig.warm.push(shown);
      fig.warmMarked.push(marked);
      // Choosing a day: a typed date, then Enter.
      await app.exec(() => {
        window.__enter = 0;
        document.querySelector('.go-date-input').addEventListener('keydown', (e) => {
          if (e.key === 'Enter') window.__enter = performance.now();
        });
      });
      await app.type(`2040-0${1 + r}-1${r}`);
      await app.key('Return');
      fig.choose.push(
        await waitFor(
          () =>
            app.exec(() => {
              const shown = performance.getEntriesByName('zent:go-page-shown').filter((m) => m.startTime >= window.__enter)[0];
              return window.__enter && shown ? shown.startTime - window.__enter : null;
            }),
          { timeout: 60000, interval: 10, what: 'the chosen page' },
        ),
      );
      // Previous and Next Page.
      for (const key of ['ctrl+Next', 'ctrl+Next', 'ctrl+Prior', 'ctrl+Prior']) {
        await clearMarks(app);
        await app.key(key);
        fig.step.push(await between(app, 'zent:page-step-requested', 'zent:page-stepped'));
      }
    }
    process.stderr.write(`bench/pages: round ${r + 1} of ${ROUNDS} done\n`);
  }
  // Typing at the caret, with the styling on and off in turn.
  for (let r = 0; r < ROUNDS; r++) {
    for (const { app, fig } of builds) {
      const on = await typing(app, false);
      const off = await typing(app, true);
      fig.typingOn.push(...on.lags);
      fig.typingOff.push(...off.lags);
      fig.gapOn.push(on.gap);
      fig.gapOff.push(off.gap);
    }
  }
  // After an edit: the note is saved before the host lists it again, where it must be.
  await sleep(15000);
  for (const { app, fig } of builds) [fig.edited[0], fig.editedMarked[0]] = await goToDate(app, true);
  for (const { app } of builds) await app.exec(() => localStorage.setItem('zent:plain-view', '0'));
  await sleep(5000);
  // Idle: every build at once, over the same 10 s.
  const before = builds.map(({ app }) => treeCpuMs(app.pid));
  await sleep(10000);
  builds.forEach(({ app, fig }, k) => (fig.idle = ((treeCpuMs(app.pid) - before[k]) / 10000) * 100));
} finally {
  for (const { app, home, screen } of builds) {
    await app?.quit().catch(() => {});
    home?.remove();
    screen?.xvfb.kill('SIGTERM');
  }
  rmSync(folder, { recursive: true, force: true });
  xvfb.kill('SIGTERM');
}

const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');
const verdict = (ok) => (ok ? 'met' : 'MISSED');
const med = (xs) => quantile(xs, 0.5);
console.log(`Go menu on a ${f(Buffer.byteLength(text) / 1048576, 0)} MB note of ${PAGES} dated pages (and an entry each), ${ROUNDS} rounds, medians; load average ${load}.`);
console.log('Times start when the menu event reaches the page (the key goes through the native menu first).');
if (builds.length > 1) console.log(`Before: ${builds[0].binary}; both builds measured in turn, round by round.`);
for (const { name, fig } of builds) {
  console.log('');
  console.log(`### ${name}`);
  console.log('');
  console.log('| figure | ms (median) | ms (max) | goal |');
  console.log('|---|---|---|---|');
  const row = (what, xs, goal, limit) => console.log(`| ${what} | ${f(med(xs))} | ${f(Math.max(...xs))} | ${goal}${limit === undefined ? '' : `: ${verdict(med(xs) <= limit)}`} |`);
  row('Go to Date, first: calendar painted', fig.cold, '≤ 100', 100);
  row('Go to Date, first: days marked (host lists all pages)', fig.coldMarked, '≤ 100', 100);
  row('Go to Date, after typing: calendar painted', fig.edited, '≤ 100', 100);
  row('Go to Date, after typing: days marked', fig.editedMarked, '≤ 100', 100);
  row('Go to Date, warm: calendar painted', fig.warm, '≤ 100', 100);
  row('Go to Date, warm: days marked', fig.warmMarked, '≤ 100', 100);
  row('Choosing a day: Enter to page painted', fig.choose, '≤ 50', 50);
  row('Previous/Next Page: to page painted', fig.step, '≤ one frame (16.7)', 16.7);
  console.log('');
  console.log('| host scan, called from the page | ms (median) | vs search_text |');
  console.log('|---|---|---|');
  console.log(`| list_pages, all ${fig.headings} pages | ${f(med(fig.list))} | ${f(med(fig.list) / med(fig.search), 2)}× |`);
  console.log(`| search_text "done", first page of matches | ${f(med(fig.search))} | 1.00× |`);
  console.log(`| ripgrep counting the dividers (reference) | ${f(med(fig.rg))} | ${f(med(fig.rg) / med(fig.search), 2)}× |`);
  console.log('');
  const p90On = quantile(fig.typingOn, 0.9);
  const p90Off = quantile(fig.typingOff, 0.9);
  console.log('| typing at 100 MB | key to frame p90 ms | longest frame gap ms |');
  console.log('|---|---|---|');
  console.log(`| styling on | ${f(p90On)} | ${f(Math.max(...fig.gapOn))} |`);
  console.log(`| styling off (same run, alternating) | ${f(p90Off)} | ${f(Math.max(...fig.gapOff))} |`);
  console.log(`typing p90 on/off: ${f(p90On / p90Off, 2)}× (goal ≤ 1.1×: ${verdict(p90On / p90Off <= 1.1)}); longest gap with styling ${f(Math.max(...fig.gapOn))} ms (goal ≤ 50: ${verdict(Math.max(...fig.gapOn) <= 50)})`);
  console.log(`idle CPU over 10 s: ${f(fig.idle, 2)}% (goal 0%)`);
}
if (builds.length > 1) {
  const [a, b] = builds.map((x) => x.fig);
  console.log('');
  console.log('| figure (median ms) | before | this build | this / before |');
  console.log('|---|---|---|---|');
  for (const [what, key] of [['Go to Date, first: calendar painted', 'cold'], ['Go to Date, first: days marked', 'coldMarked'], ['Go to Date, warm: calendar painted', 'warm'], ['Choosing a day', 'choose'], ['Previous/Next Page', 'step'], ['list_pages', 'list'], ['search_text', 'search']])
    console.log(`| ${what} | ${f(med(a[key]))} | ${f(med(b[key]))} | ${f(med(b[key]) / med(a[key]), 2)}× |`);
  console.log(`| idle CPU % | ${f(a.idle, 2)} | ${f(b.idle, 2)} | |`);
}
