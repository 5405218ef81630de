// The find box under Xvfb: real keys type a frequent query into the box; measured from the
// last key press (its keydown in the page) to the frame that paints the count and the first
// rows, with the web process's memory before opening the box and after the list shows.
// ripgrep counting the same query in the same file is measured between the rounds.
import { execFileSync } from 'node:child_process';
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { prose } from '../../tests/e2e/lib/notes.mjs';

const MB = 1024 * 1024;
const CASES = [
  { label: '1 MB', note: () => prose(MB), query: 'the', rounds: 3, goalMs: null, goalMb: null },
  { label: '10 MB', note: () => prose(10 * MB), query: 'the', rounds: 3, goalMs: 100, goalMb: 50 },
  { label: '100 MB', note: () => prose(100 * MB), query: 'the', rounds: 2, goalMs: 500, goalMb: null },
  { label: '5 MB line', note: () => 'a banana and a cab '.repeat(Math.ceil((5 * MB) / 19)) + '\n', query: 'a', rounds: 3, goalMs: 200, goalMb: 50 },
];

// Arguments pick cases by label ("10MB", "5MBline"); none runs them all.
const picked = process.argv.slice(2).map((a) => a.replace(/\s/g, ''));
const cases = CASES.filter((c) => picked.length === 0 || picked.includes(c.label.replace(/\s/g, '')));

const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
// Imported after DISPLAY is set: the app inherits it.
const { launch, makeHome, run, sleep, waitFor, descendants, cmdlineOf, pssKiB } = await import('../../tests/e2e/lib/app.mjs');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};

/** PSS in MB of the app's web process. */
function webMb(pid) {
  const web = [pid, ...descendants(pid)].filter((p) => cmdlineOf(p).includes('WebKitWebProcess'));
  return web.reduce((kb, p) => kb + pssKiB(p), 0) / 1024;
}

/** ripgrep counting the query's occurrences, case ignored; returns [ms, count]. */
function ripgrep(file, query) {
  const start = process.hrtime.bigint();
  const out = execFileSync('rg', ['--count-matches', '--ignore-case', '--fixed-strings', '--no-filename', query, file], { maxBuffer: 1 << 20 });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  return [ms, Number(String(out).trim() || 0)];
}

/** One round in the app: opens the box, types the query, waits for the count. */
async function round(app, query, expected) {
  await app.exec(() => {
    window.__findKeys = [];
    performance.clearMarks('zent:find-shown');
    document.querySelector('.find-search-input').addEventListener('keydown', () => window.__findKeys.push(performance.now()));
  });
  await app.key('ctrl+f');
  await waitFor(() => app.exec(() => document.activeElement?.classList.contains('find-search-input')), { what: 'the find box' });
  const before = webMb(app.pid);
  await app.focus();
  await run('xdotool', ['type', '--delay', '90', query], { timeout: 60000 });
  const header = `${expected} match${expected === 1 ? '' : 'es'}`;
  const ms = await waitFor(() => app.exec((h, n) => {
    const results = document.querySelector('.find-results');
    if (results?.firstElementChild?.textContent !== h || window.__findKeys.length < n) return null;
    const last = window.__findKeys[window.__findKeys.length - 1];
    const shown = performance.getEntriesByName('zent:find-shown').map((m) => m.startTime).filter((t) => t >= last);
    return shown.length ? shown[shown.length - 1] - last : null;
  }, header, query.length), { timeout: 300000, interval: 20, what: header });
  await sleep(1000);
  const after = webMb(app.pid);
  const rows = await app.exec(() => document.querySelectorAll('.find-result-item').length);
  await app.key('Escape');
  return { ms, before, after, rows };
}

const results = [];
const folder = mkdtempSync(join(tmpdir(), 'zent-bench-find-'));
try {
  for (const c of cases) {
    const note = c.note();
    const file = join(folder, 'notes.txt');
    writeFileSync(file, note);
    const [, expected] = ripgrep(file, c.query);
    const home = makeHome({ notes: note });
    const app = await launch({ home, timeout: 300000 });
    const row = { ...c, bytes: Buffer.byteLength(note), expected, app: [], rg: [], growth: [], rows: 0 };
    try {
      await app.waitForNote(1, { timeout: 300000 });
      await app.waitForPlugins({ timeout: 300000 });
      await sleep(3000); // past the start-up's work
      for (let r = 0; r < c.rounds; r++) {
        row.rg.push(ripgrep(file, c.query)[0]);
        const got = await round(app, c.query, expected);
        row.app.push(got.ms);
        row.growth.push(got.after - got.before);
        row.before ??= got.before;
        row.after = got.after;
        row.rows = got.rows;
      }
    } catch (error) {
      // One case failing still leaves the others' figures.
      row.error = String(error?.message ?? error).split('\n')[0];
    } finally {
      await app.quit().catch(() => {});
      home.remove();
    }
    results.push(row);
    process.stderr.write(`bench/find: ${c.label} ${row.error ? `failed: ${row.error}` : 'done'}\n`);
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
  xvfb.kill('SIGTERM');
}

const f = (x, d = 0) => (Number.isFinite(x) ? x.toFixed(d) : '-');
const goal = (value, limit) => (limit === null ? '' : value <= limit ? ` (goal ${limit}: met)` : ` (goal ${limit}: MISSED)`);
console.log('Find box in the real app: real keys type the query 90 ms apart into the open box; time from the');
console.log('last keydown to the frame that paints the count and the first rows (median of rounds); ripgrep');
console.log('counts the same query in the same file between rounds (median); memory is the web process PSS.');
console.log('');
console.log('| case      | query | matches   | app ms | rg ms | app / rg | rows drawn | web MB before | web MB after | growth MB (max) |');
console.log('|-----------|-------|-----------|--------|-------|----------|------------|---------------|--------------|-----------------|');
for (const r of results) {
  if (r.error) {
    console.log(`| ${r.label.padEnd(9)} | ${r.query.padEnd(5)} | failed: ${r.error} |`);
    continue;
  }
  const app = median(r.app);
  const rg = median(r.rg);
  console.log(
    `| ${r.label.padEnd(9)} | ${r.query.padEnd(5)} | ${String(r.expected).padStart(9)} | ${f(app).padStart(6)} | ${f(rg).padStart(5)} | ${f(app / rg, 1).padStart(8)} | ${String(r.rows).padStart(10)} | ${f(r.before).padStart(13)} | ${f(r.after).padStart(12)} | ${f(Math.max(...r.growth)).padStart(15)} |`,
  );
}
console.log('');
for (const r of results) {
  if (r.error || (r.goalMs === null && r.goalMb === null)) continue;
  const parts = [];
  if (r.goalMs !== null) parts.push(`time ${f(median(r.app))} ms${goal(median(r.app), r.goalMs)}`);
  if (r.goalMb !== null) parts.push(`growth ${f(Math.max(...r.growth))} MB${goal(Math.max(...r.growth), r.goalMb)}`);
  console.log(`${r.label}: ${parts.join('; ')}`);
}
if (results.some((r) => r.error)) process.exitCode = 1;
