// Runs the end-to-end suites on a private Xvfb display, one file at a time, and writes
// a JUnit report into $ZENT_REPORTS (default: build/test-reports).
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXvfb } from './lib/xvfb.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const reports = process.env.ZENT_REPORTS ?? resolve(here, '../../build/test-reports');
mkdirSync(reports, { recursive: true });


const { xvfb, display } = await startXvfb();
const files = (process.argv.length > 2 ? process.argv.slice(2) : readdirSync(join(here, 'tests')).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => join('tests', f)));
const args = [
  '--test',
  '--test-concurrency=1',
  '--test-timeout=180000',
  '--test-reporter=spec',
  '--test-reporter-destination=stdout',
  '--test-reporter=junit',
  `--test-reporter-destination=${join(reports, 'e2e.xml')}`,
  ...files,
];
const child = spawn(process.execPath, args, { cwd: here, stdio: 'inherit', env: { ...process.env, DISPLAY: display } });
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => {
    child.kill(sig);
    xvfb.kill('SIGTERM');
    process.exit(1);
  });
}
const code = await new Promise((res) => child.on('exit', (c, s) => res(c ?? (s ? 1 : 0))));
xvfb.kill('SIGTERM');
process.exit(code);
