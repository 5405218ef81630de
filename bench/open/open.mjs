// How long the real app takes to open a large note, and how much memory it holds then; the
// figures that the largest note it opens (kLargestNoteBytes in src/lib/bridge/note_commands.cpp) rests on.
import { closeSync, openSync, readFileSync, readSync, truncateSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { startXvfb } from '../../tests/e2e/lib/xvfb.mjs';
import { noteOf } from '../common.mjs';

const SIZES = (process.env.ZENT_BENCH_OPEN_MB ?? '100,300,600').split(',').map((mb) => Number(mb) * 1e6);

const { xvfb, display } = await startXvfb();
process.env.DISPLAY = display;
const { descendants, launch, makeHome, sleep, waitFor } = await import('../../tests/e2e/lib/app.mjs');

// Resident memory of the app and its web processes, in MB.
function residentMb(pid) {
  let kb = 0;
  for (const p of [pid, ...descendants(pid)]) {
    try {
      const status = readFileSync(`/proc/${p}/status`, 'utf8');
      kb += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
    } catch {
      // Gone.
    }
  }
  return kb / 1024;
}

function writeNote(path, size) {
  const chunk = Buffer.from(noteOf(10e6));
  const fd = openSync(path, 'w');
  for (let written = 0; written < size; written += chunk.length) writeSync(fd, chunk, 0, Math.min(chunk.length, size - written));
  closeSync(fd);
}

function readMs(path) {
  const start = performance.now();
  const fd = openSync(path, 'r');
  const buffer = Buffer.alloc(1 << 20);
  while (readSync(fd, buffer, 0, buffer.length, null) > 0);
  closeSync(fd);
  return performance.now() - start;
}

async function open(size) {
  const home = makeHome({ notes: '' });
  const notes = join(home.zent, 'notes.txt');
  writeNote(notes, size);
  const read = readMs(notes);
  const start = performance.now();
  const app = await launch({ home, timeout: 900000 });
  let peak = 0;
  try {
    const shown = await waitFor(
      async () => {
        peak = Math.max(peak, residentMb(app.pid));
        return (await app.execWithin(900000, () => !!document.querySelector('.cm-content[contenteditable="true"] .cm-line') && !!document.querySelector('.find-search-container')))
          ? performance.now()
          : null;
      },
      { timeout: 900000, interval: 500, what: 'the note in the editor' },
    );
    await sleep(2000);
    peak = Math.max(peak, residentMb(app.pid));
    return { size, open: (shown - start) / 1000, read: read / 1000, peak };
  } finally {
    await app.quit();
    home.remove();
  }
}

async function refusal() {
  const home = makeHome({ notes: '' });
  truncateSync(join(home.zent, 'notes.txt'), 1.3e9);
  const start = performance.now();
  const app = await launch({ home });
  try {
    await waitFor(() => app.exec(() => (document.querySelector('.note-refused')?.textContent ?? '').includes('too large')), { interval: 20, what: 'the refusal' });
    return (performance.now() - start) / 1000;
  } finally {
    await app.quit();
    home.remove();
  }
}

try {
  const rows = [];
  for (const size of SIZES) {
    const r = await open(size);
    rows.push(r);
    console.log(`${String(size / 1e6).padStart(6)} MB  open ${r.open.toFixed(1).padStart(6)} s  (reading the file once ${r.read.toFixed(2)} s, ratio ${(r.open / r.read).toFixed(0)}x)  peak memory ${r.peak.toFixed(0)} MB`);
  }
  console.log(`a 1.3 GB note refused after ${(await refusal()).toFixed(1)} s from start`);
} finally {
  xvfb.kill('SIGTERM');
}
