// zent-2 beside the native editors a Linux user might pick instead (gedit, mousepad,
// featherpad), on the same generated notes, measured from outside every program in the
// same way. Each session gets its own Xvfb, session bus and fresh HOME; programs take
// turns within a round, and the first program moves on by one each round.
//
// Per session: open time (process start to the last paint of the load: the screen then
// stays unchanged for 10 s plus 0.1 s per MB), idle CPU over 10 s from 2 s after load, memory (summed
// Pss of smaps_rollup over the process tree; the app's own process as "host"), the first
// key after opening, then KEYS more keys, each timed from the X key event to the next
// change of the window image.
//
// The floor beside them: CodeMirror 6 alone in a bare WebKitGTK page (ZENT_BARE_PAGE showing
// ZENT_BARE_EDITOR), with zent-2's compositing setting. What typing costs there belongs to
// WebKit and the editor engine, not to zent-2; it is no peer in the "best peer" ratio.
//
// An empty note (size 0) runs zent-2 and the floor only: the baseline of zent-2's host
// process's memory, and what an empty page costs.
//
// Environment: ZENT_PEERS_SIZES (MB, comma-separated; default 0,1,10,100), ZENT_PEERS_ROUNDS
// (default 3), ZENT_PEERS_ONLY (comma-separated program names), ZENT_PEERS_BASELINE (another
// zent-2 binary, run in the same rounds as "zent-2-baseline" to compare a change).
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { BINARY, appEnv, descendants, killTree, makeHome, pssKiB, sleep } from '../../tests/e2e/lib/app.mjs';
import { cpuMs, noteOf, quantile } from '../common.mjs';

const WATCH = process.env.ZENT_SCREENWATCH;
const MB = 1024 * 1024;
const SIZES = (process.env.ZENT_PEERS_SIZES ?? '0,1,10,100').split(',').map(Number);
const ROUNDS = Number(process.env.ZENT_PEERS_ROUNDS ?? 3);
// A large note may load for many seconds with nothing new on screen (more so on a busy
// machine): the quiet spell that marks the end of a load grows with the note.
const settleMs = (size) => 10000 + size * 100;
const IDLE_AFTER_MS = 2000;
const IDLE_MS = 10000;
const KEYS = 40;
const KEY_GAP_MS = 120;
const OPEN_TIMEOUT_MS = 240000;

const FLOOR = 'webkit-cm6';
const BASELINE = 'zent-2-baseline';
/** Runs on every note, the empty one too, and is no peer. */
const ownOrFloor = (p) => p.name === 'zent-2' || p.reference || p.baseline;
const PROGRAMS = [
  { name: 'zent-2', command: () => [BINARY, []] },
  { name: 'gedit', command: (home, file) => ['gedit', ['--standalone', file]] },
  { name: 'mousepad', command: (home, file) => ['mousepad', [file]] },
  { name: 'featherpad', command: (home, file) => ['featherpad', [file]], env: { XDG_CURRENT_DESKTOP: 'KDE', KDE_SESSION_VERSION: '5' } },
  {
    name: FLOOR,
    command: (home, file) => [process.env.ZENT_BARE_PAGE, [`file://${process.env.ZENT_BARE_EDITOR}?note=${encodeURIComponent(file)}`]],
    env: { ZENT_COMPOSITING_OFF: '1' },
    reference: true,
  },
  // Another build of zent-2 (e.g. main's), to compare a change side by side in the same run.
  ...(process.env.ZENT_PEERS_BASELINE ? [{ name: BASELINE, command: () => [process.env.ZENT_PEERS_BASELINE, []], baseline: true }] : []),
].filter((p) => !p.reference || (process.env.ZENT_BARE_PAGE && process.env.ZENT_BARE_EDITOR)).filter((p) => !process.env.ZENT_PEERS_ONLY || process.env.ZENT_PEERS_ONLY.split(',').includes(p.name));

function watch(args, timeout) {
  return execFileSync(WATCH, args, { env: process.env, timeout, encoding: 'utf8' })
    .trim()
    .split('\n')
    .map(Number);
}

/** A session bus of its own, so that the GTK programs start as they would on a desktop. */
function startBus(home) {
  const out = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1',
    `--address=unix:path=${join(home.runtime, 'bus')}`], { encoding: 'utf8' }).trim().split('\n');
  return { address: out[0], pid: Number(out[1]) };
}

/** Pss in MB of the process tree, and of its first process alone. */
function memory(pid) {
  const own = pssKiB(pid);
  let all = own;
  for (const p of descendants(pid)) all += pssKiB(p);
  return { all: all / 1024, own: own / 1024 };
}

function treeCpuMs(pid) {
  return [pid, ...descendants(pid)].reduce((sum, p) => sum + cpuMs(p), 0);
}

async function session(program, text, size) {
  const { xvfb, display } = await startXvfb();
  const home = makeHome({ notes: text });
  // The same setting for every program: no caret blink, which would otherwise change the
  // window image without a key. GTK reads it from its settings; Qt from KDE's, when told
  // it runs on KDE.
  mkdirSync(join(home.config, 'gtk-3.0'), { recursive: true });
  writeFileSync(join(home.config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
  writeFileSync(join(home.config, 'kdeglobals'), '[KDE]\nCursorBlinkRate=0\n');
  const file = join(home.zent, 'notes.txt');
  const bus = startBus(home);
  const env = { ...appEnv(home), DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus.address, LANG: 'C.UTF-8', ...program.env };
  process.env.DISPLAY = display;
  const [cmd, args] = program.command(home, file);
  const started = Date.now();
  const child = spawn(cmd, args, { env, stdio: 'ignore' });
  const result = { size };
  try {
    const [lastPaint] = watch(['settle', String(settleMs(size)), String(OPEN_TIMEOUT_MS)], OPEN_TIMEOUT_MS + 10000);
    result.open = lastPaint - started;
    await sleep(Math.max(0, lastPaint + IDLE_AFTER_MS - Date.now()));
    const cpu0 = treeCpuMs(child.pid);
    const t0 = Date.now();
    await sleep(IDLE_MS);
    result.idle = Math.max(0, (100 * (treeCpuMs(child.pid) - cpu0)) / (Date.now() - t0));
    const mem = memory(child.pid);
    result.memory = mem.all;
    result.host = mem.own;
    // Without a window manager nothing gives the text the keyboard: a click in it does, as
    // a user would; then the caret goes to the start of the note in every program.
    execFileSync('xdotool', ['mousemove', '300', '300', 'click', '1'], { env, timeout: 10000 });
    await sleep(500);
    execFileSync('xdotool', ['key', 'ctrl+Home'], { env, timeout: 10000 });
    await sleep(1000);
    [result.first] = watch(['keys', '1', '1000', '30000', 'x'], 60000);
    if (result.first < 0) throw new Error('the first key never showed on screen');
    result.keys = watch(['keys', String(KEYS), String(KEY_GAP_MS), '10000', 'a', 'b', 'c', 'space'], 600000);
  } finally {
    killTree(child.pid, 'SIGKILL');
    try {
      process.kill(bus.pid);
    } catch {
      // Already gone.
    }
    xvfb.kill('SIGTERM');
    home.remove();
  }
  return result;
}

const results = []; // { program, size, ...figures } per session
const notes = new Map(SIZES.map((mb) => [mb, noteOf(mb * MB)]));
for (let round = 0; round < ROUNDS; round++) {
  for (const mb of SIZES) {
    const programs = mb === 0 ? PROGRAMS.filter(ownOrFloor) : PROGRAMS;
    for (let k = 0; k < programs.length; k++) {
      const program = programs[(k + round) % programs.length];
      try {
        const r = await session(program, notes.get(mb), mb);
        results.push({ program: program.name, ...r });
        process.stderr.write(`bench/peers: round ${round + 1} ${mb} MB ${program.name}: open ${r.open} ms, idle ${r.idle.toFixed(1)}%, first ${r.first} ms, p90 ${quantile(r.keys, 0.9)} ms\n`);
      } catch (error) {
        process.stderr.write(`bench/peers: round ${round + 1} ${mb} MB ${program.name} failed: ${error.message}\n`);
      }
    }
  }
}

// Medians over rounds of each session's figure; keys are pooled over rounds.
function figures(program, mb) {
  const runs = results.filter((r) => r.program === program && r.size === mb);
  if (runs.length === 0) return null;
  const med = (f) => quantile(runs.map(f), 0.5);
  const keys = runs.flatMap((r) => r.keys).map((k) => (k < 0 ? Infinity : k));
  return {
    median: quantile(keys, 0.5),
    p90: quantile(keys, 0.9),
    over50: (100 * keys.filter((k) => k > 50).length) / keys.length,
    first: med((r) => (r.first < 0 ? Infinity : r.first)),
    idle: med((r) => r.idle),
    memory: med((r) => r.memory),
    host: med((r) => r.host),
    open: med((r) => r.open),
  };
}

const ROWS = [
  ['typing, key to paint, median (ms)', 'median', 1],
  ['typing, key to paint, p90 (ms)', 'p90', 1],
  ['keys over 50 ms (%)', 'over50', 0],
  ['first edit after opening (ms)', 'first', 1],
  ['idle CPU after load (% of a core)', 'idle', 1],
  ['memory, Pss of the process tree (MB)', 'memory', 0],
  ['open time to last paint (ms)', 'open', 0],
];
const f = (x, d) => (Number.isFinite(x) ? x.toFixed(d) : x === Infinity ? 'timeout' : '-');
const peers = PROGRAMS.filter((p) => !ownOrFloor(p)).map((p) => p.name);
const floor = PROGRAMS.some((p) => p.name === FLOOR);
const baseline = PROGRAMS.some((p) => p.name === BASELINE);
/** zent-2's figure over the other one, as text. */
function ratio(zent, other) {
  if (zent === undefined || other === undefined || !Number.isFinite(other)) return '-';
  return other === 0 ? (zent === 0 ? '1.00' : 'inf') : (zent / other).toFixed(2);
}

console.log(`zent-2 beside native editors (medians of ${ROUNDS} alternating rounds; key to paint measured`);
console.log('from the X key event to the next change of the window image; each program alone on its own Xvfb)');
const empty = figures('zent-2', 0);
for (const mb of SIZES.filter((size) => size > 0 || floor)) {
  const shown = PROGRAMS.filter((p) => mb > 0 || ownOrFloor(p));
  const ratios = [...(mb > 0 ? ['zent-2 / best peer'] : []), ...(floor ? [`zent-2 / ${FLOOR}`] : []), ...(baseline ? [`zent-2 / ${BASELINE}`] : [])];
  console.log('');
  console.log(mb > 0 ? `### ${mb} MB note` : '### empty note');
  console.log('');
  console.log(`| measure | ${[...shown.map((p) => p.name), ...ratios].join(' | ')} |`);
  console.log(`|---|${[...shown, ...ratios].map(() => '---|').join('')}`);
  const all = Object.fromEntries(shown.map((p) => [p.name, figures(p.name, mb)]));
  for (const [label, key, digits] of ROWS) {
    const values = shown.map((p) => all[p.name]?.[key]);
    const zent = all['zent-2']?.[key];
    const cells = values.map((v) => f(v, digits));
    if (mb > 0) cells.push(ratio(zent, Math.min(...peers.map((p) => all[p]?.[key]).filter((v) => v !== undefined))));
    if (floor) cells.push(ratio(zent, all[FLOOR]?.[key]));
    if (baseline) cells.push(ratio(zent, all[BASELINE]?.[key]));
    console.log(`| ${label} | ${cells.join(' | ')} |`);
  }
  const zent = all['zent-2'];
  if (zent && mb > 0) {
    const growth = empty ? ` (${f(zent.host - empty.host, 0)} above the empty note: ${f((zent.host - empty.host) / mb, 2)} x the note's size)` : '';
    console.log('');
    console.log(`zent-2 host process alone: ${f(zent.host, 0)} MB Pss${growth}`);
  }
}
