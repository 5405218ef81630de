// The find box, drag-and-drop import and thumbnails in the real app: real keys (xdotool),
// a real XDND drop from another GTK program, images loaded through asset://.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, makeHome, sleep, waitFor, waitForFile } from '../lib/app.mjs';

// A 1 x 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

const cleanup = [];
after(async () => {
  for (const fn of cleanup.reverse()) await fn();
});

/** Runs fn with a fresh app on the note; one app at a time, so real keys reach the right window. */
async function withApp(notes, options, fn) {
  const started = await start(notes, options);
  try {
    await fn(started);
  } finally {
    await started.app.quit();
    started.home.remove();
  }
}

async function start(notes, { media = {} } = {}) {
  const home = makeHome({ notes });
  if (Object.keys(media).length) {
    mkdirSync(home.media, { recursive: true });
    for (const [name, bytes] of Object.entries(media)) writeFileSync(join(home.media, name), bytes);
  }
  const app = await launch({ home });
  await app.waitForNote(1);
  await sleep(600);
  const file = join(home.zent, 'notes.txt');
  const diskWhere = (pred, what) => waitForFile(file, pred, { what });
  return { app, home, diskWhere };
}

// Names shown under the thumbnails, once every image has loaded (naturalWidth > 0).
const thumbnails = (app) => app.exec(() => [...document.querySelectorAll('.media-panel .media-item')].map((item) => {
  const img = item.querySelector('img.media-image');
  return { name: item.querySelector('.media-filename')?.textContent, src: img.getAttribute('src'), width: img.complete ? img.naturalWidth : -1 };
}));

const topBar = (app) => app.exec(() => document.querySelector('.top-nav')?.textContent ?? '');

test('Ctrl+F lists the matching lines; ArrowDown and Enter put the caret on that line, centred', async () => {
  const lines = Array.from({ length: 100 }, (_, i) => `line ${i + 1}`);
  lines[29] = 'a Needle here';
  lines[59] = 'the needle again';
  lines[89] = '   NEEDLE   ';
  await withApp(lines.join('\n') + '\n', {}, async ({ app, diskWhere }) => {

    await app.key('ctrl+f');
    await waitFor(() => app.exec(() => {
      const box = document.querySelector('.find-search-container');
      return box?.style.display === 'block' && document.activeElement === box.querySelector('.find-search-input');
    }), { what: 'the open find box with the focus' });

    await app.type('needle');
    const list = await waitFor(() => app.exec(() => {
      // The list of a shorter prefix ("nee") may show while the last keys are on their way.
      const results = document.querySelector('.find-results');
      if (document.querySelector('.find-search-input').value !== 'needle') return null;
      if (!results || results.firstElementChild?.textContent !== '3 matches') return null;
      const items = [...results.querySelectorAll('.find-result-item')].map((i) => ({
        line: i.dataset.line,
        text: i.textContent,
        marks: [...i.querySelectorAll('mark')].map((m) => m.textContent),
      }));
      // "needl" has the same three matches: wait for the list of the whole query.
      return items.every((i) => i.marks.every((m) => m.length === 'needle'.length)) ? items : null;
    }), { what: 'the list of three matches' });
    assert.deepEqual(list, [
      { line: '30', text: 'Line 30: a Needle here', marks: ['Needle'] },
      { line: '60', text: 'Line 60: the needle again', marks: ['needle'] },
      { line: '90', text: 'Line 90: NEEDLE', marks: ['NEEDLE'] },
    ]);

    await app.key('Down');
    await app.key('Return');
    await waitFor(() => app.exec(() => document.querySelector('.find-search-container').style.display === 'none'), { what: 'the box to close' });
    const { scrollTop, clientHeight } = await app.exec(() => {
      const s = document.querySelector('.cm-scroller');
      return { scrollTop: s.scrollTop, clientHeight: s.clientHeight };
  });
  assert.ok(Math.abs(scrollTop - Math.max(0, 59 * 20 - clientHeight / 2)) <= 1, `line 60 centred (${scrollTop}, ${clientHeight})`);
  await app.type('X');
  const text = await diskWhere((t) => t.includes('X'), 'the letter typed after the jump');
  assert.equal(text.split('\n')[59], 'Xthe needle again');
  });
});

test('a real drop imports both files, types their names and shows one thumbnail through asset://', async () => {
  await withApp('dropped below\n', {}, async ({ app, home, diskWhere }) => {
    // No media folder yet: scanning finds nothing, and says nothing.
    await app.type('>');
    await diskWhere((t) => t === '>dropped below\n', 'the first key on disk');
    await sleep(300);
    assert.equal(await topBar(app), '');
    assert.equal(existsSync(home.media), false);

    const incoming = mkdtempSync(join(tmpdir(), 'zent-drop-'));
    cleanup.push(() => rmSync(incoming, { recursive: true, force: true }));
    writeFileSync(join(incoming, 'photo.png'), PNG);
    writeFileSync(join(incoming, 'readme.txt'), 'not an image');
    await app.dragFiles([join(incoming, 'photo.png'), join(incoming, 'readme.txt')]);

    const text = await diskWhere((t) => t.includes('readme.txt'), 'both names in the saved note');
    assert.equal(text, '>photo.png\nreadme.txt\ndropped below\n');
    assert.deepEqual(readFileSync(join(home.media, 'photo.png')), PNG);
    assert.equal(readFileSync(join(home.media, 'readme.txt'), 'utf8'), 'not an image');
    assert.equal(existsSync(join(incoming, 'photo.png')), false);

    const shown = await waitFor(async () => {
      const t = await thumbnails(app);
      return t.length === 1 && t[0].width > 0 ? t : null;
    }, { what: 'one loaded thumbnail' });
    assert.equal(shown[0].name, 'photo.png');
    assert.ok(shown[0].src.startsWith('asset://localhost/'), shown[0].src);
    assert.equal(await topBar(app), '');
    assert.equal(await app.exec(() => document.querySelector('.drag-drop-overlay').classList.contains('is-dragging')), false);
  });
});

test('an image named only outside the view gets its thumbnail once that line is scrolled into view', async () => {
  const lines = Array.from({ length: 300 }, (_, i) => `line ${i + 1}`);
  lines[199] = 'see far.png';
  await withApp(lines.join('\n') + '\n', { media: { 'far.png': PNG } }, async ({ app }) => {
    const scrollTo = (top) => app.exec((t) => {
      document.querySelector('.cm-scroller').scrollTop = t;
    }, top);

    await scrollTo(40);
    await sleep(500);
    assert.deepEqual(await thumbnails(app), []);

    await scrollTo(190 * 20);
    const shown = await waitFor(async () => {
      const t = await thumbnails(app);
      return t.length === 1 && t[0].width > 0 ? t : null;
    }, { what: 'the thumbnail of far.png' });
    assert.equal(shown[0].name, 'far.png');
  });
});
