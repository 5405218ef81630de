// Runs the end-to-end suites on a private Xvfb display, one file at a time, and writes
// a JUnit report into $ZENT_REPORTS (default: build/test-reports).
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join, resolve, dirname, basename } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXvfb } from './lib/xvfb.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const reports = process.env.ZENT_REPORTS ?? resolve(here, '../../build/test-reports');
mkdirSync(reports, { recursive: true });

// node --test holds each file to the timeout as a whole. A file listed here runs in a
// test run of its own with this budget (ms) and its own report; all others get 3 minutes.
const BUDGET = {
  'sync-two-devices.test.mjs': 20 * 60000, // two devices, real Syncthing, waits for sync to settle
  'go-pages.test.mjs': 6 * 60000, // ten tests, each with an app of its own
};
const ORDINARY = 180000;

const { xvfb, display } = await startXvfb();
const files = (process.argv.length > 2 ? process.argv.slice(2) : readdirSync(join(here, 'tests')).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => join('tests', f)));
const ordinary = files.filter((f) => !BUDGET[basename(f)]);
const runs = [
  ...(ordinary.length ? [{ files: ordinary, timeout: ORDINARY, report: 'e2e.xml' }] : []),
  ...files.filter((f) => BUDGET[basename(f)]).map((f) => ({ files: [f], timeout: BUDGET[basename(f)], report: `e2e-${basename(f, '.test.mjs')}.xml` })),
];

let child = null;
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => {
    child?.kill(sig);
    xvfb.kill('SIGTERM');
    process.exit(1);
  });
}
let code = 0;
for (const r of runs) {
  const args = [
    '--test',
    '--test-concurrency=1',
    `--test-timeout=${r.timeout}`,
    '--test-reporter=spec',
    '--test-reporter-destination=stdout',
    '--test-reporter=junit',
    `--test-reporter-destination=${join(reports, r.report)}`,
    ...r.files,
  ];
  child = spawn(process.execPath, args, { cwd: here, stdio: 'inherit', env: { ...process.env, DISPLAY: display, ZENT_REPORTS: reports } });
  const c = await new Promise((res) => child.on('exit', (c, s) => res(c ?? (s ? 1 : 0))));
  if (c !== 0) code = c;
}
xvfb.kill('SIGTERM');
process.exit(code);
