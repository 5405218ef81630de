// What a screen reader gets from the running app: the accessibility tree and its events,
// read through AT-SPI (tools/atspi.py, python3-pyatspi) on the app's own session bus.
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const TOOL = join(dirname(fileURLToPath(import.meta.url)), '..', 'tools', 'atspi.py');

/**
 * The app's session bus and display: AT-SPI finds the accessibility bus through the
 * display first, so a reader on another display would meet another app.
 */
function busEnv(app) {
  const environ = readFileSync(`/proc/${app.pid}/environ`, 'utf8').split('\0');
  const value = (name) => environ.find((line) => line.startsWith(`${name}=`))?.slice(name.length + 1);
  const bus = value('DBUS_SESSION_BUS_ADDRESS');
  if (!bus) throw new Error('the app has no session bus');
  return { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus, DISPLAY: value('DISPLAY') ?? process.env.DISPLAY };
}

/** Runs one read (`tree`, `lines N`) and returns its JSON. */
export function readAccessible(app, ...args) {
  return new Promise((resolve, reject) => {
    execFile('/usr/bin/python3', [TOOL, ...args.map(String)], { env: busEnv(app), timeout: 60000, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`atspi.py ${args.join(' ')}: ${stderr || err.message}`));
      else resolve(JSON.parse(stdout));
    });
  });
}

/**
 * Records the app's accessibility events for `seconds`; resolves once listening. `done`
 * resolves with the events seen, as [{type, detail1, detail2, data, source}].
 */
export async function recordAccessibleEvents(app, seconds) {
  const child = spawn('/usr/bin/python3', [TOOL, 'events', String(seconds)], { env: busEnv(app), stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const ready = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (out.startsWith('ready\n')) resolve();
    });
    child.on('exit', () => reject(new Error(`atspi.py events: ${err}`)));
  });
  const done = new Promise((resolve) => {
    child.on('exit', () => {
      resolve(
        out
          .split('\n')
          .slice(1)
          .filter(Boolean)
          .map((line) => JSON.parse(line)),
      );
    });
  });
  await ready;
  return { done };
}

/** Every node of the tree, depth first. */
export function nodes(tree) {
  const out = [];
  const walk = (node) => {
    out.push(node);
    for (const child of node.children ?? []) walk(child);
  };
  walk(tree);
  return out;
}
