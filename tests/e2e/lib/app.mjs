// Helpers for end-to-end tests of the real zent-2 binary: start it under WebKitWebDriver
// with a fresh HOME, call the bridge, wait for host events, press real keys and drag real
// files with xdotool, take screenshots, quit and restart. Every wait has a timeout.
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

const here = dirname(fileURLToPath(import.meta.url));
export const ROOT = resolve(here, '../../..');
export const BUILD = process.env.ZENT_BUILD_DIR ?? join(ROOT, 'build');
export const BINARY = join(BUILD, 'zent-2');
export const DRAG_SOURCE = join(BUILD, 'zent-drag-source');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The file's text, or null while it does not exist. */
export const textOf = (path) => (existsSync(path) ? readFileSync(path, 'utf8') : null);

/** Waits until the file exists and its text satisfies pred; returns the text. */
export function waitForFile(path, pred, { what, timeout = 10000, interval = 20 } = {}) {
  return waitFor(() => {
    const text = textOf(path);
    return text !== null && pred(text) ? text : null;
  }, { timeout, interval, what });
}

/** Resolves with the exit code once child has ended; at once when it already has, by a signal too. */
export function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((res) => child.once('exit', res));
}

/** Rejects when promise has not settled after ms. */
export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
    }),
  ]);
}

/** Polls fn until it returns a truthy value; returns that value. */
export async function waitFor(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out after ${timeout} ms waiting for ${what} (last: ${String(last)})`);
}

/** Runs a program and resolves with its stdout; rejects on failure or timeout. */
export function run(cmd, args, { timeout = 10000, env } = {}) {
  return new Promise((resolveRun, reject) => {
    execFile(cmd, args, { timeout, env: env ?? process.env }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${cmd} ${args.join(' ')}: ${err.message} ${stderr}`));
      else resolveRun(stdout);
    });
  });
}

/**
 * Runs a program to its end, whatever its status: {status, stdout, stderr}. input (a
 * string or Buffer) is its standard input; without it, standard input is empty.
 */
export function runProgram(cmd, args, { env, input, timeout = 20000 } = {}) {
  return new Promise((resolveRun, reject) => {
    const child = spawn(cmd, args, { env: env ?? process.env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${cmd} ${args.join(' ')} did not end within ${timeout} ms: ${stderr}`));
    }, timeout);
    child.on('error', reject);
    child.on('close', (status) => {
      clearTimeout(timer);
      resolveRun({ status, stdout, stderr });
    });
    child.stdin.on('error', () => {}); // a program that does not read its input
    child.stdin.end(input ?? '');
  });
}

/**
 * Runs build/zent-2 with args on home with no instance of the app anywhere: a session bus
 * of its own (on which nothing else runs) and no display. {status, stdout, stderr}.
 */
export async function runAlone(home, args, { input, timeout = 20000, binary = BINARY } = {}) {
  const env = { ...appEnv(home) };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const ran = await runProgram('dbus-run-session', ['--', binary, ...args], { env, input, timeout });
  // The bus daemon's own complaints (an fd limit it may not raise) are not the app's.
  return { ...ran, stderr: ran.stderr.replace(/^dbus-daemon\[\d+\]: .*\n/gm, '') };
}

export function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.on('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

/**
 * A fresh HOME with its own XDG folders. Pass notes to pre-seed ~/Documents/ZENT/notes.txt.
 * Documents is $HOME/Documents (no user-dirs.dirs), as on a machine without xdg-user-dirs.
 */
export function makeHome({ notes } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'zent-e2e-'));
  const dirs = {
    home,
    documents: join(home, 'Documents'),
    zent: join(home, 'Documents', 'ZENT'),
    media: join(home, 'Documents', 'ZENT', 'media'),
    data: join(home, '.local', 'share'),
    config: join(home, '.config'),
    cache: join(home, '.cache'),
    state: join(home, '.local', 'state'),
    runtime: join(home, '.runtime'),
  };
  for (const d of [dirs.documents, dirs.data, dirs.config, dirs.cache, dirs.state]) mkdirSync(d, { recursive: true });
  mkdirSync(dirs.runtime, { recursive: true, mode: 0o700 });
  if (notes !== undefined) {
    mkdirSync(dirs.zent, { recursive: true });
    writeFileSync(join(dirs.zent, 'notes.txt'), notes);
  }
  dirs.remove = () => {
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch {
      // A helper process of the app may still be writing its cache; the folder is temporary.
    }
  };
  return dirs;
}

/** The environment the app runs in: only the temporary HOME, never the real one. */
export function appEnv(home) {
  return {
    ...process.env,
    HOME: home.home,
    XDG_DATA_HOME: home.data,
    XDG_CONFIG_HOME: home.config,
    XDG_CACHE_HOME: home.cache,
    XDG_STATE_HOME: home.state,
    XDG_RUNTIME_DIR: home.runtime,
    NO_AT_BRIDGE: '1',
  };
}

/** Every process started, directly or not, by pid: parents before their children. */
export function descendants(pid) {
  // One read of /proc for the whole tree.
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process ended while we looked.
    }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [child, p] of parent) if (p === out[i]) out.push(child);
  return out.slice(1);
}

/** Sends signal to pid's descendants, deepest first, then to pid; the ones already gone are skipped. */
export function killTree(pid, signal = 'SIGTERM') {
  for (const p of [...descendants(pid).reverse(), pid]) {
    try {
      process.kill(p, signal);
    } catch {
      // It ended on its own meanwhile.
    }
  }
}

/** Proportional set size of one process in KiB; 0 once it is gone or not ours to read. */
export function pssKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

/** The process's arguments joined by NULs; empty once it is gone. */
export function cmdlineOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return '';
  }
}

export function exeOf(pid) {
  return cmdlineOf(pid).split('\0')[0];
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/**
 * Starts build/zent-2 --automation under WebKitWebDriver and returns an App.
 * options: home (from makeHome; a fresh one when absent), timeout (ms, default 30000),
 * env (extra variables for the app), binary (another program that takes --automation),
 * display (an X display of its own, e.g. ':7'; the keys, drags and screenshots of this
 * app then go there too; default: $DISPLAY).
 */
export async function launch({ home = makeHome(), timeout = 30000, env: extra = {}, binary = BINARY, display, args = [] } = {}) {
  const port = await freePort();
  const env = { ...appEnv(home), ...extra, ...(display ? { DISPLAY: display } : {}) };
  // A private session bus per app: otherwise GLib autolaunches one tied to the X display,
  // which outlives this HOME and leaves the next app waiting on its dead accessibility bus.
  const driver = spawn('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (d) => (driverLog += d));
  // A half-started driver tree would hold the stderr pipe open and keep the test file alive.
  const abandon = (e) => {
    killTree(driver.pid, 'SIGKILL');
    throw e;
  };
  const browser = await withTimeout(
    remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryCount: 20,
      connectionRetryTimeout: timeout,
      capabilities: {
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
      },
    }),
    timeout,
    `a WebDriver session with ${binary} (${driverLog})`,
  ).catch(abandon);
  const pid = await waitFor(() => descendants(driver.pid).find((p) => exeOf(p) === binary), {
    timeout: 5000,
    what: 'the app process',
  }).catch(abandon);
  const app = new App({ browser, driver, pid, home, binary, env: extra, display, args });
  app.log = () => driverLog; // the app's stderr comes through the driver's
  try {
    if (binary === BINARY) await app.waitForBridge();
    else await waitFor(() => browser.execute(() => document.readyState === 'complete'), { timeout: 15000, what: 'the page' });
  } catch (e) {
    await app.close();
    throw e;
  }
  return app;
}

export class App {
  constructor({ browser, driver, pid, home, binary = BINARY, env = {}, display, args = [] }) {
    this.binary = binary;
    this.args = args; // the app's own options beside --automation, kept for restart()
    this.env = env; // the extra variables it was started with, kept for restart()
    this.display = display;
    this.browser = browser;
    this.driver = driver;
    this.pid = pid;
    this.home = home;
    this.closed = false; // once closed, the pids may belong to other processes
  }

  async waitForBridge(timeout = 15000) {
    await waitFor(() => this.browser.execute(() => typeof window.__ZENT__ === 'object' && document.readyState === 'complete'), {
      timeout,
      what: 'window.__ZENT__',
    });
  }

  /** Calls window.__ZENT__.invoke in the page: {ok: true, value} or {ok: false, reason, type}. */
  async call(cmd, args, timeout = 15000) {
    return withTimeout(
      this.browser.execute(
        (c, a) =>
          window.__ZENT__.invoke(c, a === null ? undefined : a).then(
            (value) => ({ ok: true, value: value === undefined ? null : value }),
            // Not named "error": WebDriver would read such a result as its own failure.
            (reason) => ({ ok: false, reason, type: typeof reason }),
          ),
        cmd,
        args === undefined ? null : args,
      ),
      timeout,
      `invoke ${cmd}`,
    );
  }

  /** Like call, but resolves with the value and throws the error text. */
  async invoke(cmd, args, timeout) {
    const r = await this.call(cmd, args, timeout);
    if (!r.ok) throw new Error(String(r.reason));
    return r.value;
  }

  /** Runs a script in the page (WebDriver execute; Promises are awaited). */
  /** Waits until the editor has rendered at least `lines` lines of the note. */
  waitForNote(lines = 1, { timeout = 10000, what = 'the note in the editor' } = {}) {
    // The editor takes keys once the note is in.
    return waitFor(() => this.exec((n) => document.querySelectorAll('.cm-line').length >= n && !!document.querySelector('.cm-content[contenteditable="true"]'), lines), { timeout, what });
  }

  /**
   * Waits until the plugins have started (the find box exists) and the window's menu holds
   * their items, which the page sends once the note is on screen.
   */
  waitForPlugins({ timeout = 10000 } = {}) {
    return waitFor(
      async () =>
        (await this.exec(() => !!document.querySelector('.find-search-container'))) &&
        (await this.invoke('shell:test.menu')).some((s) => s.entries.some((e) => e.id === 'find')),
      { timeout, what: 'the plugins and their menu items' },
    );
  }

  exec(fn, ...args) {
    return this.execWithin(15000, fn, ...args);
  }

  /** exec with its own timeout (ms), for long scripts. */
  execWithin(timeout, fn, ...args) {
    return withTimeout(this.browser.execute(fn, ...args), timeout, 'execute');
  }

  /** Starts recording the named host events in the page; read them with events(). */
  async recordEvents(names) {
    await this.exec(async (list) => {
      window.__zentEvents = window.__zentEvents || [];
      for (const name of list) await window.__ZENT__.listen(name, (e) => window.__zentEvents.push(e));
    }, names);
  }

  events() {
    return this.exec(() => window.__zentEvents || []);
  }

  async clearEvents() {
    await this.exec(() => {
      window.__zentEvents = [];
    });
  }

  /** Waits until events() satisfies pred; returns the events. */
  waitForEvents(pred, { timeout = 10000, what = 'host events' } = {}) {
    return waitFor(async () => {
      const ev = await this.events();
      return pred(ev) ? ev : null;
    }, { timeout, what });
  }

  /** Runs an X client (xdotool, import, ...) on this app's display. */
  x(cmd, args, options = {}) {
    const env = this.display ? { ...process.env, DISPLAY: this.display } : process.env;
    return run(cmd, args, { ...options, env });
  }

  /** The app's X window id. */
  async windowId() {
    const out = await waitFor(
      () => this.x('xdotool', ['search', '--onlyvisible', '--pid', String(this.pid), '--name', '^zent-2$']).catch(() => ''),
      { timeout: 10000, what: 'the app window' },
    );
    return out.trim().split('\n')[0];
  }

  async focus() {
    const id = await this.windowId();
    await this.x('xdotool', ['windowactivate', '--sync', id]).catch(() => this.x('xdotool', ['windowfocus', '--sync', id]));
    return id;
  }

  /** Presses a real key combination on the app window, e.g. 'ctrl+k'. */
  async key(combo) {
    await this.focus();
    await this.x('xdotool', ['key', '--clearmodifiers', combo]);
  }

  /** Types text with real key presses. */
  async type(text) {
    await this.focus();
    await this.x('xdotool', ['type', '--delay', '15', '--clearmodifiers', text], { timeout: 60000 });
  }

  /** {x, y, width, height} of the app window on the screen. */
  async geometry() {
    const id = await this.windowId();
    const out = await this.x('xdotool', ['getwindowgeometry', '--shell', id]);
    const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
    return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
  }

  /**
   * Drags files with a real XDND drag from our GTK drag source onto the window.
   * to: point relative to the app window (default: its middle).
   * leave: after reaching it, carry the files back out and release them on the source.
   */
  async dragFiles(paths, { to, leave = false } = {}) {
    const g = await this.geometry();
    const target = to ? { x: g.x + to.x, y: g.y + to.y } : { x: g.x + Math.round(g.width / 2), y: g.y + Math.round(g.height / 2) };
    const src = { x: 1100, y: 40 };
    const tool = spawn(DRAG_SOURCE, [String(src.x), String(src.y), ...paths], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: this.display ? { ...process.env, DISPLAY: this.display } : process.env,
    });
    try {
      await withTimeout(new Promise((res) => tool.stdout.on('data', (d) => String(d).includes('ready') && res())), 10000, 'drag source');
      await sleep(200);
      const at = { x: src.x + 60, y: src.y + 40 };
      await this.x('xdotool', ['mousemove', '--sync', String(at.x), String(at.y)]);
      await this.x('xdotool', ['mousedown', '1']);
      // Past GTK's drag threshold in small steps, then over to the target.
      for (let i = 1; i <= 10; i++) {
        await this.x('xdotool', ['mousemove', String(at.x - i * 3), String(at.y + i)]);
        await sleep(20);
      }
      // In ten steps, so the drag passes through motion events on the way.
      const glide = async (from, to) => {
        for (let i = 1; i <= 10; i++) {
          const x = Math.round(from.x + ((to.x - from.x) * i) / 10);
          const y = Math.round(from.y + ((to.y - from.y) * i) / 10);
          await this.x('xdotool', ['mousemove', String(x), String(y)]);
          await sleep(40);
        }
        await sleep(200);
      };
      await glide(at, target);
      if (leave) await glide(target, at);
      await this.x('xdotool', ['mouseup', '1']);
      await withTimeout(exited(tool), 10000, 'drag to end');
    } finally {
      tool.kill('SIGKILL'); // nothing once it has ended
    }
  }

  /** Saves a PNG of the whole screen. */
  screenshot(file) {
    return this.x('import', ['-window', 'root', file], { timeout: 20000 });
  }

  /** Quits the way the desktop does (SIGTERM closes the window) and waits for the exit; again, nothing. */
  async quit({ timeout = 10000 } = {}) {
    if (this.closed) return;
    if (alive(this.pid)) {
      try {
        process.kill(this.pid, 'SIGTERM');
      } catch {
        // It exited between the check and the signal.
      }
      await waitFor(() => !alive(this.pid) || exeOf(this.pid) !== this.binary, { timeout, what: 'the app to exit' }).catch(() =>
        killTree(this.pid, 'SIGKILL'),
      );
    }
    await this.close();
  }

  /** Ends the WebDriver session and the driver; kills the app if it is still there. Once only. */
  async close() {
    if (this.closed) return;
    this.closed = true;
    await withTimeout(this.browser.deleteSession(), 5000, 'deleteSession').catch(() => {});
    if (alive(this.pid) && exeOf(this.pid) === this.binary) killTree(this.pid, 'SIGKILL');
    const ended = exited(this.driver);
    if (this.driver.exitCode === null && this.driver.signalCode === null) killTree(this.driver.pid, 'SIGTERM');
    await withTimeout(ended, 5000, 'driver exit').catch(() => killTree(this.driver.pid, 'SIGKILL'));
  }

  /** Quits and starts again on the same HOME. */
  async restart() {
    await this.quit();
    return launch({ home: this.home, binary: this.binary, env: this.env, display: this.display, args: this.args });
  }

  /** The app's session bus: the one a second zent-2 must find it on. */
  busAddress() {
    const environ = readFileSync(`/proc/${this.pid}/environ`, 'utf8').split('\0');
    return environ.find((v) => v.startsWith('DBUS_SESSION_BUS_ADDRESS='))?.slice('DBUS_SESSION_BUS_ADDRESS='.length);
  }

  /**
   * Runs build/zent-2 with args beside this app, on its HOME, display and session bus, as a
   * second launch from a terminal or a launcher: {status, stdout, stderr}.
   */
  again(args, { input, timeout = 20000 } = {}) {
    const env = {
      ...appEnv(this.home),
      ...this.env,
      DBUS_SESSION_BUS_ADDRESS: this.busAddress(),
      ...(this.display ? { DISPLAY: this.display } : {}),
    };
    return runProgram(this.binary, args, { env, input, timeout });
  }
}
