// Measures the autosave path of the real app under Xvfb (WebKitWebDriver), for notes of
// 1 MB and 10 MB (ZENT_BENCH_SAVE_MB="100,600" for others), and prints two tables: the
// page's and the host's costs of one save (notes below 100 MB), and for every size the
// time from a key to the text on disk and how long the save itself took, seen from
// outside (its temporary file appearing, then renamed over the note), in rounds that
// alternate with a reference: node writing and fsyncing the same bytes.
import { closeSync, fsyncSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { cpuMs } from '../common.mjs';

const SIZES = (process.env.ZENT_BENCH_SAVE_MB ?? '1,10').split(',').map((mb) => Number(mb) * 1e6);
// Notes of 100 MB and more take minutes to open and a second or more per save: fewer
// rounds, and only what a user meets (keys, not direct calls).
const large = (size) => size >= 1e8;
const ROUNDS = SIZES.some(large) ? 3 : 5;
const GOAL_MS = 16.7;
// A typed key reaches the disk within this at any size.
const KEY_TO_DISK_GOAL_MS = 5000;

const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
// Imported after DISPLAY is set: the app inherits it.
const { launch, makeHome, sleep } = await import('../../tests/e2e/lib/app.mjs');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

// A note of about `size` bytes, as bytes: a string cannot hold 600 MB in node. Whole lines
// only, so no character is cut in two.
function noteOf(size) {
  const chunks = [];
  let lines = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const line = `${i} ${i % 7 ? 'meeting notes' : 'Grüße, naïve café'}: the quick brown fox jumps over the lazy dog ${i % 97}\n`;
    lines.push(line);
    length += Buffer.byteLength(line);
    if (lines.length === 100000) {
      chunks.push(Buffer.from(lines.join('')));
      lines = [];
    }
  }
  chunks.push(Buffer.from(lines.join('')));
  return Buffer.concat(chunks);
}

// Starts a probe in the page that records every stretch the event loop was busy for more
// than 2 ms (start, length), for `ms` milliseconds, and the times of key presses.
const startProbe = (app, ms) =>
  app.exec((duration) => {
    const w = window;
    w.__probe = { gaps: [], keys: [] };
    if (!w.__probeKeys) {
      w.__probeKeys = true;
      document.addEventListener('keydown', () => w.__probe.keys.push(performance.now()), true);
    }
    const channel = new MessageChannel();
    let prev = performance.now();
    const end = prev + duration;
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (now - prev > 2) w.__probe.gaps.push([prev, now - prev]);
      prev = now;
      if (now < end) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
  }, ms);

// Waits until the note on disk is `want` bytes long; answers when it got there and when
// the save that put it there began (its temporary file first seen).
async function untilSaved(file, want, timeout = 120000) {
  const folder = dirname(file);
  const prefix = `.${basename(file)}.zent-tmp-`;
  const seen = new Set();
  let began = NaN;
  const end = Date.now() + timeout;
  for (;;) {
    const now = Date.now();
    for (const name of readdirSync(folder)) {
      if (name.startsWith(prefix) && !seen.has(name)) {
        seen.add(name);
        began = now;
      }
    }
    if (statSync(file).size === want) return { onDisk: now, began };
    if (now > end) throw new Error(`the save did not land within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

// The reference: the same bytes written and fsynced by node, in the note's folder.
function rawWrite(file) {
  const bytes = readFileSync(file);
  const copy = join(dirname(file), 'reference.tmp');
  const t0 = performance.now();
  const fd = openSync(copy, 'w');
  writeSync(fd, bytes);
  fsyncSync(fd);
  closeSync(fd);
  const took = performance.now() - t0;
  rmSync(copy);
  return took;
}

// Last keystroke to the text on disk, after a pause and at the end of a burst, and the
// length of the save, in rounds alternating with the reference.
async function keyToDisk(app, file, text, out) {
  const keys = (k) => app.browser.keys(k);
  const keyTime = () => app.exec(() => performance.timeOrigin + window.__probe.keys.at(-1));
  // Past the save interval, which grows with the note (5 s at most).
  const quiet = large(text.length) ? 6000 : 800;
  const pause = [];
  const burst = [];
  const saveMs = [];
  const raw = [];
  for (let round = 0; round < ROUNDS; round++) {
    await sleep(quiet);
    let size = statSync(file).size;
    await keys(['x']);
    const single = await untilSaved(file, size + 1);
    pause.push(single.onDisk - (await keyTime()));
    saveMs.push(single.onDisk - single.began);

    await sleep(quiet);
    raw.push(rawWrite(file));

    await sleep(quiet);
    size = statSync(file).size;
    for (let i = 0; i < 5; i++) {
      await keys(['y']);
      await sleep(80);
    }
    const landed = await untilSaved(file, size + 5);
    burst.push(landed.onDisk - (await keyTime()));
  }
  out.pause = median(pause);
  out.worstPause = Math.max(...pause);
  out.burst = median(burst);
  out.worstBurst = Math.max(...burst);
  out.saveMs = median(saveMs);
  out.raw = median(raw);
  return out;
}

async function measure(size) {
  const text = noteOf(size);
  const home = makeHome({ notes: text });
  const file = join(home.zent, 'notes.txt');
  const app = await launch({ home, timeout: large(size) ? 600000 : 60000 });
  try {
    await app.waitForNote(4, { timeout: large(size) ? 600000 : 60000 });
    await sleep(1500);
    const keys = (k) => app.browser.keys(k);
    const out = { size };
    if (large(size)) {
      await startProbe(app, 0);
      return await keyToDisk(app, file, text, out);
    }

    // 1. UI-thread time of one autosave. Two quick keys: the first saves at once, inside
    // its own key press; the second's save waits for the throttle and then runs as a task
    // of its own, about 500 ms after the first, which the probe catches alone.
    const saveTasks = [];
    for (let round = 0; round < ROUNDS; round++) {
      await startProbe(app, 1400);
      await keys(['a', 'b']);
      await sleep(1500);
      const { gaps, keys: pressed } = await app.exec(() => window.__probe);
      const first = pressed[0];
      const inWindow = gaps.filter(([start]) => start >= first + 400 && start <= first + 800).map(([, g]) => g);
      if (first !== undefined && inWindow.length) saveTasks.push(Math.max(...inWindow));
      await sleep(300);
    }
    out.uiSave = median(saveTasks);

    // 2. Host CPU, round trip and the page's cost of handing the save over, for both forms
    // of update_file: the whole text (the first save after start, and the fallback) and the
    // changes against the last named save (every later autosave).
    const N = large(size) ? 2 : 10;
    for (const form of ['whole', 'changes']) {
      await app.execWithin(600000, async () => {
        const content = await window.__ZENT__.invoke('read_file', { filename: 'notes.txt' });
        window.__benchText = content;
        await window.__ZENT__.invoke('update_file', { filename: 'notes.txt', content, revision: 'bench-0' });
      });
      const hostBefore = cpuMs(app.pid);
      const trip = await app.execWithin(1200000, async (n, whole) => {
        const content = window.__benchText;
        let post = 0;
        const t0 = performance.now();
        for (let i = 0; i < n; i++) {
          let args;
          if (whole) {
            // A flat string, as the editor hands over: the search flattens the concatenation first.
            const next = content + (i % 10);
            next.indexOf('\u0000');
            args = { filename: 'notes.txt', content: next };
          } else {
            const at = Math.floor(content.length / 2) + i;
            args = { filename: 'notes.txt', base: `bench-${i}`, changes: [[at, at, 'x']], revision: `bench-${i + 1}` };
          }
          const s = performance.now();
          const reply = window.__ZENT__.invoke('update_file', args);
          post += performance.now() - s;
          await reply;
        }
        return { roundTrip: (performance.now() - t0) / n, post: post / n };
      }, N, form === 'whole');
      out[form] = { hostCpu: (cpuMs(app.pid) - hostBefore) / N, roundTrip: trip.roundTrip, post: trip.post };
      // Back to the editor's text, which the autosave measurements below build on.
      await app.execWithin(600000, () => window.__ZENT__.invoke('update_file', { filename: 'notes.txt', content: window.__benchText }));
    }
    const bytes = readFileSync(file);
    const ref0 = process.cpuUsage();
    for (let i = 0; i < N; i++) {
      const fd = openSync(file + '.ref', 'w');
      writeSync(fd, bytes);
      fsyncSync(fd);
      closeSync(fd);
    }
    const ref = process.cpuUsage(ref0);
    out.refCpu = (ref.user + ref.system) / 1000 / N;
    rmSync(file + '.ref');

    // The calls above replaced the text the page's saves refer to: one save to set it again.
    await keys(['w']);
    await sleep(1500);
    return await keyToDisk(app, file, text, out);
  } finally {
    await app.quit();
    home.remove();
  }
}

const results = [];
try {
  for (const size of SIZES) {
    try {
      results.push(await measure(size));
    } catch (error) {
      console.error(`save: the ${size / 1e6} MB note failed: ${error.message ?? error}`);
      process.exitCode = 1;
    }
  }
} finally {
  xvfb.kill('SIGTERM');
}

const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : 'n/a');
const detailed = results.filter((r) => !large(r.size));
const rows = [
  ['UI-thread time of one autosave (ms, median)', (r) => f(r.uiSave)],
  ['autosave (changes since the last save):', () => ''],
  ['  handing the save to the bridge (ms)', (r) => f(r.changes.post)],
  ['  host CPU per save (ms)', (r) => f(r.changes.hostCpu)],
  ['  round trip of update_file (ms)', (r) => f(r.changes.roundTrip)],
  ['whole text (first save after start, fallback):', () => ''],
  ['  handing the save to the bridge (ms)', (r) => f(r.whole.post)],
  ['  host CPU per save (ms)', (r) => f(r.whole.hostCpu)],
  ['  round trip of update_file (ms)', (r) => f(r.whole.roundTrip)],
  ['reference: node write + fsync, same bytes (ms CPU)', (r) => f(r.refCpu)],
];
if (detailed.length) {
  const width = Math.max(...rows.map(([label]) => label.length));
  console.log(`\nsave (real app, WebKitGTK under Xvfb; medians of ${ROUNDS} rounds)`);
  console.log(`${''.padEnd(width)}  ${detailed.map((r) => `${r.size / 1e6} MB`.padStart(9)).join('')}`);
  for (const [label, cell] of rows) console.log(`${label.padEnd(width)}  ${detailed.map((r) => cell(r).padStart(9)).join('')}`);
  const ten = detailed.at(-1)?.uiSave;
  console.log(`goal: at most ${GOAL_MS} ms of UI-thread time per save at 10 MB: ${ten <= GOAL_MS ? 'met' : 'not met'} (${f(ten)} ms)`);
}

const head = ['note', 'key->disk pause', 'worst', 'key->disk burst', 'worst', 'save', 'raw write+fsync', 'save/raw'];
console.log(`\nkey to disk (real app; ms, medians of ${ROUNDS} rounds alternating with the reference; load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores)`);
console.log(head.map((h, i) => (i ? h.padStart(16) : h.padEnd(8))).join(''));
for (const r of results) {
  const cells = [`${r.size / 1e6} MB`, f(r.pause), f(r.worstPause), f(r.burst), f(r.worstBurst), f(r.saveMs), f(r.raw), (r.saveMs / r.raw).toFixed(2)];
  console.log(cells.map((c, i) => (i ? c.padStart(16) : c.padEnd(8))).join(''));
}
const worst = Math.max(...results.map((r) => Math.max(r.worstPause, r.worstBurst)));
console.log(`goal: a typed key on disk within ${KEY_TO_DISK_GOAL_MS} ms at every size: ${worst <= KEY_TO_DISK_GOAL_MS ? 'met' : 'not met'} (worst ${f(worst)} ms)`);
