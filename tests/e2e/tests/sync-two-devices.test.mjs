// Typed lines survive when the note is shared: first with an outside program appending to
// it, then between two devices through the real Syncthing. Each device has its own HOME,
// X display, session bus, zent-2 and Syncthing; keys are real (xdotool on that device's
// display) and only the note files on disk are judged.
//
// Only Syncthing talks over the network, so only Syncthing runs in a network namespace
// that has nothing but loopback. Both Syncthings enter the same namespace and meet on
// 127.0.0.1; the apps, WebDriver and the X servers stay where every other test runs
// them, so this file needs nothing from the runner but time.
//
// Each case prints one line of figures: lines typed, lines present, duplicates, files
// left beside the note, and seconds until both notes stopped changing.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { exited, launch, makeHome, sleep, textOf, waitForFile, withTimeout, ROOT } from '../lib/app.mjs';
import { startXvfb } from '../lib/xvfb.mjs';
import { loopbackNamespace, NamespaceUnavailable, Syncthing } from '../lib/syncthing.mjs';

// The app merges a conflicting copy at once on the device that wrote it and on the
// others after a grace period of up to about 30 s; then sync has to carry the result over.
const SETTLE_TIMEOUT = 75000;
const QUIET = 5000; // unchanged this long after typing stops counts as settled
const SEED = 'the shared note\nsecond line\nthird line\n';
const SHOTS = process.env.ZENT_REPORTS ?? join(ROOT, 'build', 'test-reports');

const root = process.getuid() === 0;
const ns = await loopbackNamespace().catch((e) => e);
// As root (CI) a namespace can always be made: failing to is a fault, not a reason to skip.
const skipSync = ns instanceof NamespaceUnavailable && !root ? `Syncthing needs a loopback-only network namespace: ${ns.message}` : false;

// Everything a device keeps besides the note itself.
const OWN = new Set(['notes.txt', 'media', '.stfolder', '.stversions']);
// Syncthing's own partial downloads, hidden, kept for reuse and removed by Syncthing itself
// a day later; one stays when a copy is deleted on its way to the other device.
const SYNCTHING_TEMP = /^\.syncthing\..*\.tmp$/;
const leftovers = (dir) => readdirSync(dir).filter((f) => !OWN.has(f) && !SYNCTHING_TEMP.test(f));
const temporaries = (dir) => readdirSync(dir).filter((f) => SYNCTHING_TEMP.test(f));
const MARKER = /^(<<<<<<<|=======$|>>>>>>>)/;
const TAG = /T\d[a-z]?-[A-Z]\d\d/; // every typed line starts with one, e.g. T3-B07

/**
 * Waits until every note is unchanged for QUIET ms, the notes agree and no file but the
 * note's own lies beside them; gives up after SETTLE_TIMEOUT. Returns the seconds from
 * `from` (default: the call; e.g. the last key typed) to the last change seen, or null
 * when it did not settle.
 */
async function settle(devices, { from } = {}) {
  const start = Date.now();
  from ??= start;
  let last = null;
  let since = start;
  while (Date.now() - start < SETTLE_TIMEOUT) {
    const texts = devices.map((d) => textOf(d.notes));
    const extra = devices.map((d) => leftovers(d.zent));
    const state = JSON.stringify([texts, extra]);
    if (state !== last) {
      last = state;
      since = Date.now();
    } else if (Date.now() - since >= QUIET) {
      if (texts.every((t) => t === texts[0]) && extra.every((e) => e.length === 0)) return (since - from) / 1000;
    }
    await sleep(200);
  }
  return null;
}

/** How often each line occurs in text. */
function lineCounts(text) {
  const m = new Map();
  for (const l of (text ?? '').split('\n')) m.set(l, (m.get(l) ?? 0) + 1);
  return m;
}

/**
 * Judges the notes after a case: identical on every device, each typed line there exactly
 * once, no fragments of typed lines, no conflict markers unless allowed, no files left
 * beside the note, and every line `kept` still there. Lines written by another program
 * (`outside`) are judged as the typed ones. Lines as often as in `known` (the note when
 * the case began) were judged before. Prints the case's figures and returns the faults.
 */
function judge(name, devices, typed, { seconds, outside = [], markers = false, allowed = [], kept = [], known = new Map(), extraFigures = '' }) {
  const texts = devices.map((d) => textOf(d.notes) ?? '');
  const faults = [];
  for (let i = 1; i < devices.length; i++) {
    if (texts[i] !== texts[0]) faults.push(`the notes differ: ${devices[0].name} ${Buffer.byteLength(texts[0])} bytes, ${devices[i].name} ${Buffer.byteLength(texts[i])} bytes`);
  }
  let present = 0;
  let outsidePresent = 0;
  let duplicates = 0;
  const counts = texts.map(lineCounts);
  const typedSet = new Set(typed);
  for (const line of [...typed, ...outside]) {
    const n = counts.map((c) => c.get(line) ?? 0);
    if (n.every((k) => k >= 1)) {
      if (typedSet.has(line)) present++;
      else outsidePresent++;
    }
    duplicates += Math.max(0, ...n.map((k) => k - 1));
    devices.forEach((d, i) => {
      if (n[i] === 0) faults.push(`${d.name} lost the line "${line}"`);
      if (n[i] > 1) faults.push(`${d.name} has the line "${line}" ${n[i]} times`);
    });
  }
  const whole = new Set([...typed, ...outside, ...allowed, ...kept]);
  devices.forEach((d, i) => {
    for (const [l, n] of counts[i]) {
      if (whole.has(l) || l === '' || n <= (known.get(l) ?? 0)) continue;
      if (MARKER.test(l)) {
        if (!markers) faults.push(`${d.name} has a conflict marker line "${l}"${n > 1 ? ` ${n} times` : ''}`);
      } else if (TAG.test(l) || typed.some((t) => t.startsWith(l)) || outside.some((t) => t.startsWith(l))) {
        faults.push(`${d.name} has a fragment or glued line "${l}"`);
      }
    }
    for (const l of kept) if (!counts[i].has(l)) faults.push(`${d.name} lost the earlier line "${l}"`);
  });
  const left = devices.flatMap((d) => leftovers(d.zent).map((f) => `${d.name}:${f}`));
  if (left.length) faults.push(`files left beside the note: ${left.join(', ')}`);
  const temps = devices.reduce((n, d) => n + temporaries(d.zent).length, 0);
  // One of the note itself stays when it changed again while Syncthing fetched it: that is
  // Syncthing's own business. One of a conflicting copy means the copy went too soon.
  const copyTemps = devices.flatMap((d) => temporaries(d.zent).filter((f) => f.includes('conflict')).map((f) => `${d.name}:${f}`));
  if (copyTemps.length) faults.push(`partial downloads of copies left beside the note: ${copyTemps.join(', ')}`);
  if (seconds === null) faults.push(`the notes did not settle within ${SETTLE_TIMEOUT / 1000} s`);
  console.log(
    `sync figures | ${name} | typed ${typed.length} | present ${present}${outside.length ? ` | written outside ${outside.length} | present ${outsidePresent}` : ''} | duplicates ${duplicates} | leftovers ${left.length} | Syncthing temporaries ${temps}${extraFigures} | settled ${seconds === null ? `no (after ${SETTLE_TIMEOUT / 1000} s)` : `${seconds.toFixed(1)} s`}`,
  );
  return faults;
}

const fail = (faults) => assert.deepEqual(faults, [], faults.join('\n'));

/** A new line at the end of the note: Ctrl+End, Return, the text. */
async function lineAtEnd(dev, text) {
  await dev.app.key('ctrl+End');
  await dev.app.key('Return');
  await dev.app.type(text);
}

/** A new first line: Ctrl+Home, the text, Return. */
async function lineAtStart(dev, text) {
  await dev.app.key('ctrl+Home');
  await dev.app.type(text);
  await dev.app.key('Return');
}

/** Text added to the end of the first line: Ctrl+Home, End, the text. */
async function endOfFirstLine(dev, text) {
  await dev.app.key('ctrl+Home');
  await dev.app.key('End');
  await dev.app.type(text);
}

// A fixed sequence of pauses, so that runs are alike.
function* pauses(seed) {
  for (;;) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    yield 1000 + Math.floor((seed / 2147483648) * 2000);
  }
}

describe('lines typed into a shared note are never lost', { timeout: 30 * 60000 }, () => {
  const displays = {};

  before(async () => {
    for (const name of ['A', 'B']) displays[name] = await startXvfb();
  });

  after(async () => {
    for (const { xvfb } of Object.values(displays)) {
      xvfb.kill('SIGTERM');
      await withTimeout(exited(xvfb), 5000, 'Xvfb to exit').catch(() => xvfb.kill('SIGKILL'));
    }
    if (!(ns instanceof Error)) await ns.close();
  });

  it('one machine: an outside program appends every 50 ms while lines are typed at the top', async () => {
    const home = makeHome({ notes: SEED });
    const dev = { name: 'A', home, zent: home.zent, notes: join(home.zent, 'notes.txt') };
    dev.app = await launch({ home, display: displays.A.display });
    try {
      await dev.app.waitForNote(3);
      await sleep(600);
      const count = 160;
      const appender = spawn(
        'bash',
        ['-c', 'for ((i = 1; i <= $2; i++)); do printf "OUT-%05d outside line\\n" $i >>"$1"; sleep 0.05; done', 'appender', dev.notes, String(count)],
        { stdio: 'ignore' },
      );
      const done = exited(appender);
      let finished = false;
      done.then(() => (finished = true));
      const typed = [];
      for (let i = 1; !finished && i <= 30; i++) {
        const line = `T1-A${String(i).padStart(2, '0')} typed at the top while another program appends`;
        await lineAtStart(dev, line);
        typed.push(line);
        await sleep(300);
      }
      await withTimeout(done, 60000, 'the appender');
      const seconds = await settle([dev]);
      const appended = Array.from({ length: count }, (_, i) => `OUT-${String(i + 1).padStart(5, '0')} outside line`);
      fail(judge('one machine, outside appender', [dev], typed, { seconds, outside: appended, kept: SEED.trimEnd().split('\n') }));
    } finally {
      await dev.app.quit();
      home.remove();
    }
  });

  describe('two devices through Syncthing', { skip: skipSync }, () => {
    const devices = [];
    const [A, B] = [{ name: 'A' }, { name: 'B' }];
    const everyLine = []; // typed so far; each case checks the earlier ones are still there

    before(async () => {
      if (ns instanceof Error) throw ns; // as root: must run
      const links = await ns.links();
      assert.deepEqual(
        links.trim().split('\n').map((l) => l.split(':')[1].trim()),
        ['lo'],
        `only loopback inside the namespace:\n${links}`,
      );
      assert.doesNotMatch(await ns.addresses(), /inet6? (?!127\.0\.0\.1\/|::1\/)/, 'no address but loopback');
      for (const [dev, port] of [
        [A, 22001],
        [B, 22002],
      ]) {
        dev.home = makeHome(dev === A ? { notes: SEED } : {});
        dev.zent = dev.home.zent;
        dev.notes = join(dev.zent, 'notes.txt');
        dev.display = displays[dev.name].display;
        mkdirSync(dev.zent, { recursive: true });
        dev.st = new Syncthing({ ns, dir: join(dev.home.home, 'syncthing'), folder: dev.zent, port, name: dev.name });
        await dev.st.generate();
        devices.push(dev);
      }
      A.st.writeConfig([B.st]);
      B.st.writeConfig([A.st]);
      A.st.start();
      B.st.start();
      await A.st.waitForPeer(B.st);
      await B.st.waitForPeer(A.st);
      // B starts with no note of its own: it receives A's, so the two never begin in conflict.
      await waitForFile(B.notes, (t) => t === SEED, { what: "A's note on B", timeout: 30000 });
      for (const dev of devices) {
        dev.app = await launch({ home: dev.home, display: dev.display });
        await dev.app.waitForNote(3);
      }
      await sleep(600);
      await settle(devices);
    });

    after(async () => {
      for (const dev of devices) {
        await dev.app?.quit();
        await dev.st?.stop();
      }
      for (const dev of devices) {
        if (process.env.ZENT_KEEP_SYNC_HOMES) console.log(`kept ${dev.name}'s HOME: ${dev.home.home}`);
        else dev.home.remove();
      }
    });

    /**
     * Runs one case from a common start: copies an earlier case left behind are removed
     * (they are judged there), the notes agree, and the lines typed so far are noted as
     * the ones that must survive this case too.
     */
    async function common() {
      for (const dev of devices) for (const f of [...leftovers(dev.zent), ...temporaries(dev.zent)]) rmSync(join(dev.zent, f), { recursive: true, force: true });
      await settle(devices);
      const known = lineCounts(textOf(A.notes));
      return { known, kept: everyLine.filter((l) => known.has(l)) };
    }

    /** Waits for the notes to settle (timed from `from`), judges them and notes the typed lines. */
    async function finish(name, typed, { from, ...options }) {
      const seconds = await settle(devices, { from });
      const faults = judge(name, devices, typed, { seconds, ...options });
      everyLine.push(...typed);
      return faults;
    }

    it('typing in turns: A, then B once A\'s line has reached it, ten rounds at the end of the note', async () => {
      const start = await common();
      const typed = [];
      const faults = [];
      const hops = []; // seconds from a line's last key to that line on the other device's disk
      let from;
      turns: for (let round = 1; round <= 10; round++) {
        for (const [dev, other] of [
          [A, B],
          [B, A],
        ]) {
          if (typed.length) await sleep(700); // the other device's editor follows its disk
          const line = `T2-${dev.name}${String(round).padStart(2, '0')} typed on ${dev.name} in turn`;
          await lineAtEnd(dev, line);
          typed.push(line);
          from = Date.now();
          try {
            await waitForFile(other.notes, (t) => t.split('\n').includes(line), { what: `"${line}" on ${other.name}`, timeout: 30000 });
            hops.push((Date.now() - from) / 1000);
          } catch {
            faults.push(`"${line}" did not reach ${other.name} within 30 s`);
            break turns;
          }
        }
      }
      const mean = hops.reduce((a, b) => a + b, 0) / Math.max(1, hops.length);
      const extraFigures = ` | a line reached the other device in ${mean.toFixed(1)} s on average, ${Math.max(0, ...hops).toFixed(1)} s at most`;
      fail([...faults, ...(await finish('in turns', typed, { ...start, from, extraFigures }))]);
    });

    it('typing at the same time: A at the end and B at the start, ten rounds 1 to 3 s apart', async () => {
      const start = await common();
      const typed = [];
      const gap = pauses(7);
      for (let round = 1; round <= 10; round++) {
        const r = String(round).padStart(2, '0');
        const a = `T3-A${r} typed on A at the end`;
        const b = `T3-B${r} typed on B at the start`;
        await Promise.all([lineAtEnd(A, a), lineAtStart(B, b)]);
        typed.push(a, b);
        if (round < 10) await sleep(gap.next().value);
      }
      const from = Date.now();
      fail(await finish('at the same time', typed, { ...start, from }));
    });

    // Both Syncthings stopped, both devices edit, then both start again.
    const OFFLINE = [
      {
        name: 'offline edits on different lines',
        tag: 'T4a',
        edit: async (dev, tag) => {
          const line = `${tag}-${dev.name}01 typed on ${dev.name} while offline`;
          await (dev === A ? lineAtStart : lineAtEnd)(dev, line);
          return line;
        },
      },
      {
        name: 'offline edits of the same line',
        tag: 'T4b',
        // The first line, made and synced before going offline; each device adds its own words to it.
        first: 'T4b-Z01 the same line',
        edit: async (dev) => {
          await endOfFirstLine(dev, ` edited on ${dev.name}`);
          return `T4b-Z01 the same line edited on ${dev.name}`;
        },
        markers: true,
      },
    ];
    for (const c of OFFLINE) {
      it(c.name + ': both versions are kept once the devices meet again', async () => {
        const start = await common();
        if (c.first) {
          await lineAtStart(A, c.first);
          await waitForFile(B.notes, (t) => t.startsWith(c.first + '\n'), { what: 'the line to edit on B', timeout: 30000 });
          await settle(devices);
        }
        for (const dev of devices) await dev.st.stop();
        const typed = [];
        for (const dev of devices) {
          const line = await c.edit(dev, c.tag);
          typed.push(line);
          await waitForFile(dev.notes, (t) => t.split('\n').includes(line), { what: `the offline edit saved on ${dev.name}` });
        }
        // Both windows up, each with its own edit.
        mkdirSync(SHOTS, { recursive: true });
        for (const dev of devices) await dev.app.screenshot(join(SHOTS, `sync-${c.tag}-${dev.name}.png`)).catch(() => {});
        await sleep(1000);
        const from = Date.now();
        for (const dev of devices) dev.st.start();
        await A.st.waitForPeer(B.st);
        const allowed = c.first ? [c.first] : [];
        fail(await finish(c.name, typed, { ...start, from, markers: c.markers, allowed }));
      });
    }

    it('a restart: zent-2 quits on B, A types, B starts again and types', async () => {
      const start = await common();
      await B.app.quit();
      const typed = [];
      for (let i = 1; i <= 3; i++) {
        const line = `T5-A0${i} typed on A while B's zent-2 is closed`;
        await lineAtEnd(A, line);
        typed.push(line);
        await sleep(500);
      }
      await waitForFile(B.notes, (t) => typed.every((l) => t.split('\n').includes(l)), { what: "A's lines on B", timeout: 30000 });
      B.app = await launch({ home: B.home, display: B.display });
      await B.app.waitForNote(3);
      await sleep(600);
      const line = 'T5-B01 typed on B after its restart';
      await lineAtEnd(B, line);
      typed.push(line);
      await waitForFile(A.notes, (t) => t.split('\n').includes(line), { what: "B's line on A", timeout: 30000 }).catch(() => {});
      const last = 'T5-A04 typed on A after B\'s line arrived';
      await lineAtEnd(A, last);
      typed.push(last);
      const from = Date.now();
      fail(await finish('a restart', typed, { ...start, from }));
    });
  });
});
