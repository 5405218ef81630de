// A note larger than the editor holds well is refused at once, with its size and where it
// is, and never written; the menu and About keep working. The note is a sparse file of
// 1.3 GB: the real limit is tested, and nothing of it is ever read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, openSync, readSync, statSync, truncateSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, run, sleep, waitFor } from '../lib/app.mjs';

const SIZE = 1_300_000_000;

test('a 1.3 GB note is refused with its size and place, left untouched, and the menu and About work', async () => {
  const home = makeHome({ notes: '' });
  const notes = join(home.zent, 'notes.txt');
  const fd = openSync(notes, 'r+');
  writeSync(fd, 'the start of a very long note\n');
  closeSync(fd);
  truncateSync(notes, SIZE);
  const before = statSync(notes);
  const app = await launch({ home });
  try {
    const shown = await waitFor(() => app.exec(() => document.querySelector('.note-refused')?.textContent.trim() ?? ''), {
      what: 'the refusal above the editor',
    });
    assert.equal(
      shown,
      `The note is too large to open: ${notes} is 1.3 GB, and zent-2 opens notes of up to 800 MB. It was left as it is.`,
    );
    await app.waitForPlugins();
    // Typing goes nowhere near the file.
    await app.type('typed');
    await sleep(1500);
    const after = statSync(notes);
    assert.deepEqual([after.size, after.mtimeMs, after.ino], [before.size, before.mtimeMs, before.ino], 'the note untouched');
    const reader = openSync(notes, 'r');
    const start = Buffer.alloc(30);
    const read = readSync(reader, start, 0, start.length, 0);
    closeSync(reader);
    assert.equal(start.subarray(0, read).toString(), 'the start of a very long note\n');

    // About, from the App menu.
    const id = await app.focus();
    await run('xdotool', ['mousemove', '--window', id, '15', '12', 'click', '1']);
    await run('xdotool', ['sleep', '0.5', 'key', 'Down', 'Return']);
    const about = await waitFor(async () => {
      const a = await app.invoke('shell:test.about');
      return a.visible ? a : null;
    }, { what: 'the About dialog' });
    assert.deepEqual(about.labels, ['Your note', notes]);
  } finally {
    await app.quit();
    home.remove();
  }
});
