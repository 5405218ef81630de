// Window shell benchmark: zent-2 beside a bare WebKitGTK page, in one run on one Xvfb.
//   node shell.mjs <path of zent-bare-page>
// Prints medians; nothing is asserted.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

const BARE = process.argv[2];
const ROUNDS = Number(process.env.ZENT_BENCH_ROUNDS ?? 5);
const SMALL_CALLS = 1000;
const BIG = 10_000_000;

function startXvfb() {
  return new Promise((res, rej) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const timer = setTimeout(() => rej(new Error('Xvfb did not start')), 15000);
    xvfb.stdio[3].on('data', (d) => {
      clearTimeout(timer);
      res({ xvfb, display: `:${String(d).trim()}` });
    });
    xvfb.on('exit', (code) => rej(new Error(`Xvfb exited (${code})`)));
  });
}

const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
const { launch, makeHome, appEnv, descendants, sleep, withTimeout, BINARY } = await import('../../tests/e2e/lib/app.mjs');

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

function pssKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

/** Starts a program plainly (no WebDriver): ms from exec to first paint, then idle PSS. */
async function startup(binary, extraEnv) {
  const home = makeHome();
  const env = { ...appEnv(home), ...extraEnv, ZENT_TRACE_PAINT: '1' };
  const t0 = Date.now() * 1000;
  const bus = spawn('dbus-run-session', ['--', binary], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  const painted = await withTimeout(
    new Promise((res) =>
      bus.stderr.on('data', (d) => {
        err += d;
        const m = /zent-trace first-paint (\d+)/.exec(err);
        if (m) res(Number(m[1]));
      }),
    ),
    30000,
    `${binary} first paint`,
  ).catch(() => NaN);
  await sleep(3000); // idle
  const tree = descendants(bus.pid).filter((p) => !/dbus-daemon|at-spi|dbus-run-session/.test(readFileSync(`/proc/${p}/cmdline`, 'utf8')));
  const pss = tree.reduce((sum, p) => sum + pssKiB(p), 0);
  for (const p of descendants(bus.pid).reverse()) {
    try {
      process.kill(p, 'SIGTERM');
    } catch {
      // gone
    }
  }
  bus.kill('SIGTERM');
  await sleep(500);
  home.remove();
  return { paintMs: (painted - t0) / 1000, pssMiB: pss / 1024, processes: tree.length };
}

/** In-page timings of the bridge; send is the page's call into the host. */
async function bridge(binary, send) {
  const app = await launch({ binary, env: { ZENT_TRACE_BRIDGE: '1' } });
  try {
    const work = app.home.documents + '/bench';
    const r = await app.execWithin(
      120000,
      async (sendSrc, calls, big, dir) => {
        const send = new Function('cmd', 'args', sendSrc);
        const bigText = 'x'.repeat(big - 1) + '\n';
        if (dir) {
          await send('ensure_directory_exists', { path: dir });
          await send('set_directory', { path: dir });
        }
        for (let i = 0; i < 50; i++) await send('get_menu_items', {});
        let t = performance.now();
        for (let i = 0; i < calls; i++) await send('get_menu_items', {});
        const smallMs = (performance.now() - t) / calls;
        // A 10 MB string through the bridge to a command that does nothing with it.
        t = performance.now();
        const p = send('bench_unknown_command', { content: bigText }).catch(() => null);
        const bigSyncMs = performance.now() - t;
        await p;
        const bigMs = performance.now() - t;
        let saveMs = NaN;
        if (dir) {
          await send('write_file', { filename: 'big.txt', content: 'x' });
          t = performance.now();
          await send('update_file', { filename: 'big.txt', content: bigText });
          saveMs = performance.now() - t;
        }
        return { smallMs, bigSyncMs, bigMs, saveMs };
      },
      send,
      SMALL_CALLS,
      BIG,
      binary === BINARY ? work : null,
    );
    // The app's own trace: GTK main-thread time spent on the 10 MB call and on replies.
    const log = app.log();
    const call = /zent-trace bridge-call bench_unknown_command (\d+)/.exec(log);
    r.bigMainMs = call ? Number(call[1]) / 1000 : NaN;
    const smallCalls = [...log.matchAll(/zent-trace bridge-call get_menu_items (\d+)/g)].map((m) => Number(m[1]) / 1000);
    r.smallMainMs = smallCalls.length ? smallCalls.reduce((a, b) => a + b, 0) / smallCalls.length : NaN;
    return r;
  } finally {
    await app.quit();
  }
}

const programs = [
  { name: 'bare page', binary: BARE, send: 'return window.webkit.messageHandlers.bare.postMessage({cmd, args});' },
  { name: 'zent-2', binary: BINARY, send: 'return window.__ZENT__.invoke(cmd, args);' },
];

const rows = [];
try {
  for (const variant of [{ label: '', env: {} }, { label: ' (compositing off)', env: { ZENT_COMPOSITING_OFF: '1' } }]) {
    for (const p of programs) {
      const runs = [];
      for (let i = 0; i < ROUNDS; i++) runs.push(await startup(p.binary, variant.env));
      rows.push({
        program: p.name + variant.label,
        paint: median(runs.map((r) => r.paintMs)),
        pss: median(runs.map((r) => r.pssMiB)),
        procs: median(runs.map((r) => r.processes)),
      });
    }
  }
  const calls = [];
  for (const p of programs) {
    const runs = [];
    for (let i = 0; i < 3; i++) runs.push(await bridge(p.binary, p.send));
    calls.push({
      program: p.name,
      small: median(runs.map((r) => r.smallMs)),
      bigSync: median(runs.map((r) => r.bigSyncMs)),
      big: median(runs.map((r) => r.bigMs)),
      save: median(runs.map((r) => r.saveMs)),
      bigMain: median(runs.map((r) => r.bigMainMs)),
      smallMain: median(runs.map((r) => r.smallMainMs)),
    });
  }

  const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');
  console.log(`\nStart-up and idle memory (median of ${ROUNDS} runs; paint = exec to the second animation frame after load)`);
  console.log('| program | first paint (ms) | idle PSS (MiB) | processes |');
  console.log('|---|---:|---:|---:|');
  for (const r of rows) console.log(`| ${r.program} | ${f(r.paint, 0)} | ${f(r.pss)} | ${r.procs} |`);
  const base = rows.find((r) => r.program === 'bare page');
  const app = rows.find((r) => r.program === 'zent-2');
  console.log(`zent-2 / bare page: first paint ${f(app.paint / base.paint, 2)}x, idle PSS ${f(app.pss / base.pss, 2)}x (goal: at most 1.1x each)`);

  console.log(`\nBridge (median of 3 runs, timed in the page)`);
  console.log('| program | small invoke round trip (ms, mean of 1000) | host main thread per small call (ms) | 10 MB invoke: page blocked (ms) | 10 MB: host main thread (ms) | 10 MB invoke round trip (ms) | update_file 10 MB (ms) |');
  console.log('|---|---:|---:|---:|---:|---:|---:|');
  for (const c of calls)
    console.log(`| ${c.program} | ${f(c.small, 3)} | ${f(c.smallMain, 3)} | ${f(c.bigSync)} | ${f(c.bigMain)} | ${f(c.big)} | ${f(c.save)} |`);
  console.log('goal: small invoke round trip at most 0.5 ms');
} finally {
  xvfb.kill('SIGTERM');
}
