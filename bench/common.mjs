// Shared by the benchmarks that drive real programs: generated notes, quantiles, CPU time.
import { readdirSync, readFileSync } from 'node:fs';

/** A note of about `size` bytes, the same text on every run. */
export function noteOf(size) {
  const words = 'the of and to in is you that it was for on are as with his they at be this have from or one had by word but not what all were we when your can said there use each which she do how their if will up other about out many then them these so some her would make like him into time has look two more write go see number no way could people my than first water been call who oil now find long down day did get come made may part café naïve'.split(' ');
  const lines = [];
  let length = 0;
  let seed = 1;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let i = 0; length < size; i++) {
    let line = '';
    if (i % 40 !== 39) for (let w = 3 + Math.floor(next() * 10); w > 0; w--) line += (line ? ' ' : '') + words[Math.floor(next() * words.length)];
    lines.push(line);
    length += Buffer.byteLength(line) + 1;
  }
  return lines.join('\n') + '\n';
}

/** The q-quantile of the numbers (the lower one of two), NaN for none. */
export const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * q))] : NaN;
};

/** CPU time in ms of all threads of a process, from the scheduler's nanosecond counters. */
export function cpuMs(pid) {
  let ns = 0;
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return 0; // the process is gone
  }
  for (const task of tasks) {
    try {
      ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // The thread ended while we looked.
    }
  }
  return ns / 1e6;
}
