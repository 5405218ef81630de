// A private Xvfb display for tests and benchmarks: the server picks a free display number.
import { spawn } from 'node:child_process';

export function startXvfb() {
  return new Promise((res, rej) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let err = '';
    xvfb.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => rej(new Error(`Xvfb did not start: ${err}`)), 15000);
    xvfb.stdio[3].on('data', (d) => {
      clearTimeout(timer);
      res({ xvfb, display: `:${String(d).trim()}` });
    });
    xvfb.on('exit', (code) => rej(new Error(`Xvfb exited (${code}): ${err}`)));
  });
}
