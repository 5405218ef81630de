// Typing latency and frame gaps with wrapping on and off (100 MB, one app, alternating
// rounds), with spell checking on and off (10 MB, alternating), and the time from a
// text-size key to the repainted note (100 MB). Prints one table.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { noteOf, quantile } from '../common.mjs';

const MB = 1024 * 1024;
const ROUNDS = Number(process.env.ZENT_BENCH_ROUNDS ?? 3);
// Some words misspelt, so that the spell checker has work to show.
const KEYS = 'the quikc brown fox jumsp over the lazy dog. ';
const KEY_DELAY_MS = 90;

const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
const { launch, makeHome, run, sleep, waitFor } = await import('../../tests/e2e/lib/app.mjs');

/** A note of about `size` bytes whose lines are paragraphs of some 500 characters, long enough to wrap. */
function paragraphs(size) {
  const lines = noteOf(size).split('\n');
  const out = [];
  for (let i = 0; i < lines.length; i += 8) out.push(lines.slice(i, i + 8).filter(Boolean).join(' '));
  return out.join('\n') + '\n';
}

async function startOn(note, settings) {
  const home = makeHome({ notes: note });
  mkdirSync(join(home.config, 'app.zent.zent-2'), { recursive: true });
  writeFileSync(join(home.config, 'app.zent.zent-2', 'settings.json'), JSON.stringify(settings));
  const app = await launch({ home, timeout: 120000 });
  await app.waitForNote(2, { timeout: 300000 });
  await app.waitForPlugins();
  await sleep(3000);
  return { app, home };
}

/** Types real keys in the middle of the view; each key's time to the next frame, and the longest gap between frames. */
async function typing(app) {
  await app.exec(() => {
    window.__keyLag = [];
    window.__gaps = [];
    window.__typing = true;
    let last = performance.now();
    const frame = (now) => {
      window.__gaps.push(now - last);
      last = now;
      if (window.__typing) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    if (!window.__lagHooked) {
      window.__lagHooked = true;
      document.querySelector('.editor').addEventListener('keydown', () => {
        const start = performance.now();
        requestAnimationFrame(() => window.__keyLag.push(performance.now() - start));
      });
    }
  });
  await app.focus();
  await run('xdotool', ['type', '--delay', String(KEY_DELAY_MS), KEYS + KEYS], { timeout: 120000 });
  await sleep(1000);
  return app.exec(() => {
    window.__typing = false;
    return { lags: window.__keyLag, maxGap: Math.max(...window.__gaps) };
  });
}

async function setSettings(app, changes) {
  await app.invoke('change_settings', { changes });
  await sleep(1500);
}

/** Alternates rounds of two settings on one app; per setting, every key's latency and the worst gap. */
async function alternate(app, a, b) {
  const out = { a: { lags: [], gap: 0 }, b: { lags: [], gap: 0 } };
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, changes] of [['a', a], ['b', b]]) {
      await setSettings(app, changes);
      const { lags, maxGap } = await typing(app);
      out[name].lags.push(...lags);
      out[name].gap = Math.max(out[name].gap, maxGap);
    }
  }
  return out;
}

/** Presses Ctrl+plus and Ctrl+minus in turn; each key's time to the first frame showing the new rows. */
async function textSizeKeys(app) {
  const times = [];
  await app.exec(() => {
    window.__sizeTimes = [];
    const rowHeight = () => document.querySelector('.cm-line').getBoundingClientRect().height;
    let before = rowHeight();
    window.addEventListener('keydown', (e) => {
      if (!e.ctrlKey || (e.key !== '+' && e.key !== '-')) return;
      // The app's own listener came first and may have changed the rows already: timed
      // from the key event's creation, against the rows before it.
      const start = e.timeStamp;
      const check = () => {
        const now = rowHeight();
        if (now !== before) {
          before = now;
          // The frame after the layout: the new rows are painted.
          requestAnimationFrame(() => window.__sizeTimes.push(performance.now() - start));
        } else requestAnimationFrame(check);
      };
      check();
    }, true);
  });
  for (let i = 0; i < 2 * ROUNDS; i++) {
    await app.key(i % 2 === 0 ? 'ctrl+plus' : 'ctrl+minus');
    await waitFor(() => app.exec((n) => window.__sizeTimes.length > n, i), { timeout: 30000, what: 'the repaint' });
    await sleep(1000);
  }
  times.push(...(await app.exec(() => window.__sizeTimes)));
  return times;
}

const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');
const rows = [];
try {
  {
    const { app, home } = await startOn(paragraphs(100 * MB), {});
    try {
      const r = await alternate(app, { line_wrap: false }, { line_wrap: true });
      rows.push({ label: '100 MB, wrap off', ...r.a });
      rows.push({ label: '100 MB, wrap on', ...r.b, ref: r.a });
      await setSettings(app, { line_wrap: false });
      const sizes = await textSizeKeys(app);
      rows.push({ label: '100 MB, text size key', size: sizes });
    } finally {
      await app.quit().catch(() => {});
      home.remove();
    }
    process.stderr.write('bench/prefs: 100 MB done\n');
  }
  {
    const { app, home } = await startOn(paragraphs(10 * MB), {});
    try {
      const r = await alternate(app, { spell_check: false }, { spell_check: true });
      rows.push({ label: '10 MB, spell check off', ...r.a });
      rows.push({ label: '10 MB, spell check on', ...r.b, ref: r.a });
    } finally {
      await app.quit().catch(() => {});
      home.remove();
    }
    process.stderr.write('bench/prefs: 10 MB done\n');
  }
} finally {
  xvfb.kill('SIGTERM');
}

console.log(`Preferences in the real app (${ROUNDS} alternating rounds per pair on one app; typing: ${2 * KEYS.length} real keys`);
console.log(`${KEY_DELAY_MS} ms apart, key press to next frame; gap: the longest time between two frames while typing;`);
console.log('text size: Ctrl+plus / Ctrl+minus to the first frame after the new rows are laid out)');
console.log('');
console.log('| case                    | keys | median ms | p90 ms | x reference p90 | longest frame gap ms |');
console.log('|-------------------------|------|-----------|--------|-----------------|----------------------|');
for (const r of rows) {
  if (r.size) {
    console.log(`| ${r.label.padEnd(23)} | ${String(r.size.length).padStart(4)} | ${f(quantile(r.size, 0.5)).padStart(9)} | ${f(quantile(r.size, 0.9)).padStart(6)} | ${'-'.padStart(15)} | ${f(Math.max(...r.size)).padStart(20)} |`);
    continue;
  }
  const p90 = quantile(r.lags, 0.9);
  const ratio = r.ref ? f(p90 / quantile(r.ref.lags, 0.9), 2) : '-';
  console.log(`| ${r.label.padEnd(23)} | ${String(r.lags.length).padStart(4)} | ${f(quantile(r.lags, 0.5)).padStart(9)} | ${f(p90).padStart(6)} | ${ratio.padStart(15)} | ${f(r.gap).padStart(20)} |`);
}
console.log('');
console.log('goals: wrap on, gap <= 50 ms and p90 <= 1.2 x wrap off; spell check on at 10 MB, gap <= 50 ms; text size key at 100 MB <= 100 ms');
