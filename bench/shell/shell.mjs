// Window shell benchmark: zent-2 beside a bare WebKitGTK page, in one run on one Xvfb.
//   node shell.mjs <path of zent-bare-page>
// Prints medians; nothing is asserted.
import { spawn } from 'node:child_process';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';

const BARE = process.argv[2];
const ROUNDS = Number(process.env.ZENT_BENCH_ROUNDS ?? 5);
const SMALL_CALLS = 1000;
const BIG = 10_000_000;


const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
const { launch, makeHome, appEnv, descendants, cmdlineOf, killTree, pssKiB, sleep, withTimeout, BINARY } = await import('../../tests/e2e/lib/app.mjs');

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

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
  const tree = descendants(bus.pid).filter((p) => {
    const cmd = cmdlineOf(p);
    return cmd !== '' && !/dbus-daemon|at-spi|dbus-run-session/.test(cmd);
  });
  const pss = tree.reduce((sum, p) => sum + pssKiB(p), 0);
  killTree(bus.pid, 'SIGTERM');
  await sleep(500);
  home.remove();
  return { paintMs: (painted - t0) / 1000, pssMiB: pss / 1024, processes: tree.length };
}

/** In-page timings of the bridge. bare: the bare page's raw handler instead of __ZENT__. */
async function bridge(binary, bare) {
  const app = await launch({ binary, env: { ZENT_TRACE_BRIDGE: '1' } });
  try {
    // Separate scripts, no eval: the app's page policy forbids it.
    const small = await app.execWithin(
      60000,
      async (bare, calls) => {
        const send = (cmd, args) =>
          bare ? window.webkit.messageHandlers.bare.postMessage({ cmd, args }) : window.__ZENT__.invoke(cmd, args);
        for (let i = 0; i < 50; i++) await send('get_menu_items', {});
        const t = performance.now();
        for (let i = 0; i < calls; i++) await send('get_menu_items', {});
        return (performance.now() - t) / calls;
      },
      bare,
      SMALL_CALLS,
    );
    // A note-like 10 MB string (flat, with some non-Latin-1 text as real notes have) to a
    // command name that does nothing with it: the bridge alone.
    await app.exec((big) => {
      const lines = [];
      let n = 0;
      for (let i = 0; n < big; i++) {
        const line = `${i} ${i % 7 ? 'meeting notes' : 'Grüße, naïve café — 🌍'}: the quick brown fox jumps over the lazy dog`;
        lines.push(line);
        n += line.length + 1;
      }
      window.__big = lines.join('\n');
      window.__big.charCodeAt(1);
    }, BIG);
    const big = await app.execWithin(
      60000,
      async (bare) => {
        const send = (cmd, args) =>
          bare ? window.webkit.messageHandlers.bare.postMessage({ cmd, args }) : window.__ZENT__.invoke(cmd, args);
        const t = performance.now();
        const p = send('bench_unknown_command', { content: window.__big }).catch(() => null);
        const blocked = performance.now() - t;
        await p;
        return { blocked, roundTrip: performance.now() - t };
      },
      bare,
    );
    let saveMs = NaN;
    if (!bare) {
      const dir = app.home.documents + '/bench';
      saveMs = await app.execWithin(
        60000,
        async (dir) => {
          await window.__ZENT__.invoke('ensure_directory_exists', { path: dir });
          await window.__ZENT__.invoke('set_directory', { path: dir });
          await window.__ZENT__.invoke('write_file', { filename: 'big.txt', content: 'x' });
          const t = performance.now();
          await window.__ZENT__.invoke('update_file', { filename: 'big.txt', content: window.__big });
          return performance.now() - t;
        },
        dir,
      );
    }
    // The app's own trace: GTK main-thread time spent on the 10 MB call and per small call.
    const log = app.log();
    const call = /zent-trace bridge-call bench_unknown_command (\d+)/.exec(log);
    const smallCalls = [...log.matchAll(/zent-trace bridge-call get_menu_items (\d+)/g)].map((m) => Number(m[1]) / 1000);
    const r = {
      smallMs: small,
      bigSyncMs: big.blocked,
      bigMs: big.roundTrip,
      saveMs,
      bigMainMs: call ? Number(call[1]) / 1000 : NaN,
      smallMainMs: smallCalls.length ? smallCalls.reduce((a, b) => a + b, 0) / smallCalls.length : NaN,
    };
    console.error(`bench/shell: ${bare ? 'bare page' : 'zent-2'} bridge run: ${JSON.stringify(r)}`);
    return r;
  } finally {
    await app.quit();
  }
}

const programs = [
  { name: 'bare page', binary: BARE, bare: true },
  { name: 'zent-2', binary: BINARY, bare: false },
];

const rows = [];
try {
  // zent-2 runs with compositing off (same screenshots, less memory); the bare page is
  // measured both ways. The sandbox row shows what the web-process sandbox costs.
  const startups = [
    { name: 'bare page', binary: BARE, env: {} },
    { name: 'bare page (compositing off)', binary: BARE, env: { ZENT_COMPOSITING_OFF: '1' } },
    { name: 'zent-2', binary: BINARY, env: {} },
    { name: 'zent-2 (sandbox off)', binary: BINARY, env: { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' } },
  ];
  for (const p of startups) {
    const runs = [];
    for (let i = 0; i < ROUNDS; i++) runs.push(await startup(p.binary, p.env));
    console.error(`bench/shell: ${p.name} start-up runs: ${JSON.stringify(runs)}`);
    rows.push({
      program: p.name,
      paint: median(runs.map((r) => r.paintMs)),
      pss: median(runs.map((r) => r.pssMiB)),
      procs: median(runs.map((r) => r.processes)),
    });
  }
  const calls = [];
  for (const p of programs) {
    const runs = [];
    for (let i = 0; i < 3; i++) runs.push(await bridge(p.binary, p.bare));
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
  const app = rows.find((r) => r.program === 'zent-2');
  for (const name of ['bare page', 'bare page (compositing off)']) {
    const base = rows.find((r) => r.program === name);
    console.log(`zent-2 / ${name}: first paint ${f(app.paint / base.paint, 2)}x, idle PSS ${f(app.pss / base.pss, 2)}x (goal: at most 1.1x each)`);
  }
  console.log(`\nBridge (median of 3 runs, timed in the page)`);
  console.log('| program | small invoke round trip (ms, mean of 1000) | host main thread per small call (ms) | 10 MB invoke: page blocked (ms) | 10 MB: host main thread (ms) | 10 MB invoke round trip (ms) | update_file 10 MB (ms) |');
  console.log('|---|---:|---:|---:|---:|---:|---:|');
  for (const c of calls)
    console.log(`| ${c.program} | ${f(c.small, 3)} | ${f(c.smallMain, 3)} | ${f(c.bigSync)} | ${f(c.bigMain)} | ${f(c.big)} | ${f(c.save)} |`);
  console.log('goal: small invoke round trip at most 0.5 ms');
} finally {
  xvfb.kill('SIGTERM');
}
