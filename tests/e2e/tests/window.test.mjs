// The window and start-up: title, size, local storage across restarts, automation only
// on request, and a clear failure without a display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { launch, makeHome, appEnv, BINARY, withTimeout, run, killTree, exited, freePort } from '../lib/app.mjs';
import { remote } from 'webdriverio';
import { connect } from 'node:net';
import { waitFor } from '../lib/app.mjs';

const listening = (port) =>
  new Promise((res) => {
    const socket = connect(port, '127.0.0.1', () => {
      socket.end();
      res(true);
    });
    socket.on('error', () => res(false));
  });

test('the window is "zent-2", 1050 x 750, and resizable', async () => {
  const app = await launch();
  try {
    const id = await app.windowId();
    assert.equal((await run('xdotool', ['getwindowname', id])).trim(), 'zent-2');
    const g = await app.geometry();
    assert.deepEqual([g.width, g.height], [1050, 750]);
    await run('xdotool', ['windowsize', '--sync', id, '400', '300']);
    const small = await app.geometry();
    assert.deepEqual([small.width, small.height], [400, 300]);
    // The page learns of the new size a moment after X does.
    await waitFor(async () => (await app.exec(() => window.innerWidth)) === 400, { timeout: 5000, what: 'the page to be 400 px wide' });
  } finally {
    await app.quit();
  }
});

test('a local-storage value survives quitting and starting again', async () => {
  const home = makeHome();
  let app = await launch({ home });
  try {
    await app.exec(() => localStorage.setItem('e2e-key', 'kept 123'));
    app = await app.restart();
    assert.equal(await app.exec(() => localStorage.getItem('e2e-key')), 'kept 123');
  } finally {
    await app.quit();
    home.remove();
  }
});

test('without --automation, WebDriver cannot take control', async () => {
  const home = makeHome();
  const port = await freePort();
  const driver = spawn('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'], {
    env: appEnv(home),
    stdio: 'ignore',
  });
  try {
    // Only once the driver answers does a failure say something about the app.
    await waitFor(() => listening(port), { timeout: 10000, what: 'WebKitWebDriver' });
    const attempt = remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'silent',
      connectionRetryCount: 0,
      connectionRetryTimeout: 8000,
      capabilities: { 'webkitgtk:browserOptions': { binary: BINARY, args: [] } },
    });
    await assert.rejects(withTimeout(attempt, 12000, 'session'));
  } finally {
    const ended = exited(driver);
    killTree(driver.pid, 'SIGKILL');
    await withTimeout(ended, 5000, 'driver exit').catch(() => {});
    home.remove();
  }
});

test('without a display it says so and exits with 101', async () => {
  const home = makeHome();
  const env = appEnv(home);
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(BINARY, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const code = await withTimeout(exited(child), 10000, 'exit');
  home.remove();
  assert.equal(code, 101);
  assert.match(err, /cannot open display/);
});
