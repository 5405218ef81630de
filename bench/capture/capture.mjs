// Catching a thought, measured from outside every program in the same way.
//
// Capture (a 1 MB note): each session gets its own Xvfb, session bus and fresh HOME, and
// the programs take turns within a round (the first moves on by one each round):
//   - zent-2 warm: `zent-2 --background` has loaded the note and gone quiet; then
//     `zent-2 --new-entry` is started;
//   - zent-2 cold: `zent-2 --new-entry` with nothing running;
//   - mousepad opening the note; a bare WebKitGTK page (the floor of any WebKit app).
// "painted" is the last change of the screen before it stays unchanged for QUIET_MS, from
// the exec; "first key" adds the time from a real X key event (sent at once after that) to
// the next change of the screen.
//
// --append (notes of 1, 10 and 100 MB): from the exec of `zent-2 --append` to its exit,
// with a background instance running on the same session bus and with none (no display
// either), in alternating rounds; beside two floors: starting the program at all
// (`zent-2 --version`), and any atomic save of the note (write it whole to a new file,
// fsync, rename, fsync the folder).
//
// Environment: ZENT_CAPTURE_ROUNDS (default 5), ZENT_CAPTURE_SIZES (MB, default 1,10,100),
// ZENT_CAPTURE_BASELINE (another zent-2 binary, e.g. an older build, measured warm and cold
// in the same rounds).
import { spawn, execFile, execFileSync } from 'node:child_process';
import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, renameSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { BINARY, appEnv, descendants, killTree, makeHome, runProgram, sleep } from '../../tests/e2e/lib/app.mjs';
import { cpuMs, noteOf, quantile } from '../common.mjs';

const WATCH = process.env.ZENT_SCREENWATCH;
const BARE = process.env.ZENT_BARE_PAGE;
const ROUNDS = Number(process.env.ZENT_CAPTURE_ROUNDS ?? 5);
const SIZES = (process.env.ZENT_CAPTURE_SIZES ?? '1,10,100').split(',').map(Number);
const BASELINE = process.env.ZENT_CAPTURE_BASELINE;
const MB = 1024 * 1024;
const QUIET_MS = 1500;
const TIMEOUT_MS = 60000;

function watch(args, timeout, env) {
  return execFileSync(WATCH, args, { env, timeout, encoding: 'utf8' }).trim().split('\n').map(Number);
}

/** watch without blocking this process, so that the exit of a launch is heard on time. */
function watchAsync(args, timeout, env) {
  return new Promise((resolve, reject) =>
    execFile(WATCH, args, { env, timeout, encoding: 'utf8' }, (error, stdout) =>
      error ? reject(error) : resolve(stdout.trim().split('\n').map(Number)),
    ),
  );
}

/** A session bus of its own, as on a desktop. */
function startBus(home) {
  const out = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1',
    `--address=unix:path=${join(home.runtime, 'bus')}`], { encoding: 'utf8' }).trim().split('\n');
  return { address: out[0], pid: Number(out[1]) };
}

const treeCpuMs = (pid) => [pid, ...descendants(pid)].reduce((sum, p) => sum + cpuMs(p), 0);

/** Waits until the process tree has used under 5% of a core for a second (at most ~5 min). */
async function quiet(pid) {
  for (let i = 0; i < 300; i++) {
    const before = treeCpuMs(pid);
    await sleep(1000);
    if (treeCpuMs(pid) - before < 50) return;
  }
}

/** A fresh HOME with the note, the caret's blink off (it would change the screen by itself). */
function homeWith(text) {
  const home = makeHome({ notes: text });
  mkdirSync(join(home.config, 'gtk-3.0'), { recursive: true });
  writeFileSync(join(home.config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
  return home;
}

const CAPTURES = [
  { name: 'zent-2 warm (--new-entry, background instance)', warm: true, command: () => [BINARY, ['--new-entry']] },
  { name: 'zent-2 cold (--new-entry)', command: () => [BINARY, ['--new-entry']] },
  { name: 'mousepad (open)', command: (file) => ['mousepad', [file]], click: true },
  { name: 'bare WebKitGTK page', command: () => [BARE, []], env: { ZENT_COMPOSITING_OFF: '1' }, noKey: true },
  ...(BASELINE
    ? [
        { name: 'baseline warm', warm: true, binary: BASELINE, command: () => [BASELINE, ['--new-entry']] },
        { name: 'baseline cold', command: () => [BASELINE, ['--new-entry']] },
      ]
    : []),
];

async function captureSession(program, text) {
  const { xvfb, display } = await startXvfb();
  const home = homeWith(text);
  const bus = startBus(home);
  const env = { ...appEnv(home), DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus.address, LANG: 'C.UTF-8', ...program.env };
  const children = [];
  try {
    if (program.warm) {
      children.push(spawn(program.binary ?? BINARY, ['--background'], { env, stdio: 'ignore' }));
      await sleep(2000);
      await quiet(children[0].pid);
    }
    const [cmd, args] = program.command(join(home.zent, 'notes.txt'));
    const started = Date.now();
    const child = spawn(cmd, args, { env, stdio: 'ignore' });
    children.push(child);
    let handed = NaN;
    if (program.warm) child.on('exit', () => (handed = Date.now() - started));
    const [painted] = await watchAsync(['settle', String(QUIET_MS), String(TIMEOUT_MS)], TIMEOUT_MS + 10000, env);
    const result = { painted: painted - started, handed };
    if (!program.noKey) {
      if (program.click) execFileSync('xdotool', ['mousemove', '300', '300', 'click', '1'], { env, timeout: 10000 });
      const [key] = watch(['keys', '1', '0', '10000', 'x'], 20000, env);
      result.key = key < 0 ? Infinity : result.painted + key;
    }
    return result;
  } finally {
    for (const child of children) killTree(child.pid, 'SIGKILL');
    try {
      process.kill(bus.pid);
    } catch {
      // Already gone.
    }
    xvfb.kill('SIGTERM');
    home.remove();
  }
}

/** The floor of an atomic save of `text` in folder: ms to write it whole, fsync, rename, fsync the folder. */
function atomicSave(folder, text) {
  const t0 = performance.now();
  const tmp = join(folder, '.floor.tmp');
  const fd = openSync(tmp, 'w');
  writeSync(fd, text);
  fsyncSync(fd);
  closeSync(fd);
  renameSync(tmp, join(folder, 'floor.txt'));
  const dir = openSync(folder, 'r');
  fsyncSync(dir);
  closeSync(dir);
  return performance.now() - t0;
}

async function appendSession(mb, withInstance, text) {
  const home = homeWith(text);
  const bus = startBus(home);
  let xvfb = null;
  let instance = null;
  try {
    const env = { ...appEnv(home), DBUS_SESSION_BUS_ADDRESS: bus.address, LANG: 'C.UTF-8' };
    delete env.DISPLAY;
    if (withInstance) {
      const x = await startXvfb();
      xvfb = x.xvfb;
      instance = spawn(BINARY, ['--background'], { env: { ...env, DISPLAY: x.display }, stdio: 'ignore' });
      await sleep(2000);
      await quiet(instance.pid);
    }
    const t0 = performance.now();
    const r = await runProgram(BINARY, ['--append', 'a thought to keep'], { env, timeout: 300000 });
    const ms = performance.now() - t0;
    if (r.status !== 0) throw new Error(`--append failed (${r.status}): ${r.stderr}`);
    if (!readFileSync(join(home.zent, 'notes.txt'), 'utf8').endsWith('a thought to keep\n')) throw new Error('the text is not on disk');
    // What starting the program costs by itself: loading its libraries, before any work.
    const v0 = performance.now();
    await runProgram(BINARY, ['--version'], { env, timeout: 60000 });
    return { ms, start: performance.now() - v0, floor: atomicSave(home.zent, text) };
  } finally {
    if (instance) killTree(instance.pid, 'SIGKILL');
    try {
      process.kill(bus.pid);
    } catch {
      // Already gone.
    }
    xvfb?.kill('SIGTERM');
    home.remove();
  }
}

const f = (x, d = 0) => (Number.isFinite(x) ? x.toFixed(d) : x === Infinity ? 'timeout' : '-');
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? (a / b).toFixed(2) : '-');

// Capture, in turns.
const note = noteOf(MB);
const captures = new Map(CAPTURES.map((p) => [p.name, []]));
for (let round = 0; round < ROUNDS; round++) {
  for (let k = 0; k < CAPTURES.length; k++) {
    const program = CAPTURES[(k + round) % CAPTURES.length];
    try {
      const r = await captureSession(program, note);
      captures.get(program.name).push(r);
      const handed = program.warm ? `, the launch handed over and ended ${f(r.handed)} ms` : '';
      process.stderr.write(`bench/capture: round ${round + 1} ${program.name}: painted ${f(r.painted)} ms, first key ${f(r.key)} ms${handed}\n`);
    } catch (error) {
      process.stderr.write(`bench/capture: round ${round + 1} ${program.name} failed: ${error.message}\n`);
    }
  }
}
const med = (name, field) => quantile((captures.get(name) ?? []).map((r) => r[field]), 0.5);
console.log(`\nCapture on a 1 MB note (medians of ${ROUNDS} alternating rounds; from the exec, measured on the screen)`);
console.log('| program | painted (ms) | first typed key painted (ms) |');
console.log('|---|---:|---:|');
for (const p of CAPTURES) console.log(`| ${p.name} | ${f(med(p.name, 'painted'))} | ${p.noKey ? '-' : f(med(p.name, 'key'))} |`);
const [warm, cold, mousepad, bare] = CAPTURES.map((p) => p.name);
console.log(`warm: the launching zent-2 handed over and ended after ${f(med(warm, 'handed'))} ms (median)`);
console.log(`warm first key: ${f(med(warm, 'key'))} ms (goal: at most 150 ms), ${ratio(med(warm, 'key'), med(mousepad, 'painted'))}x mousepad's cold open (goal: at most 0.33x)`);
console.log(`cold start painted: ${ratio(med(cold, 'painted'), med(bare, 'painted'))}x the bare WebKitGTK page (goal: at most 1.1x)`);
if (BASELINE) {
  console.log(`baseline (${BASELINE}): warm first key ${f(med('baseline warm', 'key'))} ms, ${ratio(med('baseline warm', 'key'), med(mousepad, 'painted'))}x mousepad's cold open; ` +
    `cold start ${ratio(med('baseline cold', 'painted'), med(bare, 'painted'))}x the bare page`);
}

// --append, in turns.
const appends = [];
for (const mb of SIZES) {
  const text = noteOf(mb * MB);
  for (let round = 0; round < ROUNDS; round++) {
    for (const withInstance of round % 2 ? [true, false] : [false, true]) {
      try {
        const r = await appendSession(mb, withInstance, text);
        appends.push({ mb, withInstance, ...r });
        process.stderr.write(`bench/capture: --append ${mb} MB ${withInstance ? 'with' : 'without'} an instance: ${f(r.ms)} ms (floor ${f(r.floor)} ms)\n`);
      } catch (error) {
        process.stderr.write(`bench/capture: --append ${mb} MB ${withInstance ? 'with' : 'without'} an instance failed: ${error.message}\n`);
      }
    }
  }
}
console.log(`\nzent-2 --append, exec to exit with the text on disk (medians of ${ROUNDS} alternating rounds)`);
console.log('(floors: `zent-2 --version`, the program\'s own start; an atomic save of the note, written whole and synced)');
console.log('| note | without an instance (ms) | with a background instance (ms) | zent-2 --version (ms) | atomic save (ms) | without / (start + save) | with / (start + save) |');
console.log('|---|---:|---:|---:|---:|---:|---:|');
for (const mb of SIZES) {
  const of = (w) => quantile(appends.filter((a) => a.mb === mb && a.withInstance === w).map((a) => a.ms), 0.5);
  const floor = quantile(appends.filter((a) => a.mb === mb).map((a) => a.floor), 0.5);
  const start = quantile(appends.filter((a) => a.mb === mb).map((a) => a.start), 0.5);
  console.log(`| ${mb} MB | ${f(of(false))} | ${f(of(true))} | ${f(start)} | ${f(floor)} | ${ratio(of(false), start + floor)} | ${ratio(of(true), start + floor)} |`);
}
