// The find box on large notes, with real keys (xdotool): every key shows at once, the
// count is right, a huge line keeps the app alive, and the active match stays in view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launch, makeHome, sleep, waitFor, waitForFile } from '../lib/app.mjs';
import { prose } from '../lib/notes.mjs';

/** Runs fn with a fresh app on the note; one app at a time, so real keys reach the right window. */
async function withApp(notes, fn) {
  const home = makeHome({ notes });
  const app = await launch({ home, timeout: 60000 });
  try {
    await app.waitForNote(1, { timeout: 60000 });
    await app.waitForPlugins();
    await sleep(600);
    await fn({ app, file: join(home.zent, 'notes.txt') });
  } finally {
    await app.quit();
    home.remove();
  }
}

async function openFind(app) {
  await app.key('ctrl+f');
  await waitFor(() => app.exec(() => {
    const box = document.querySelector('.find-search-container');
    return box?.style.display === 'block' && document.activeElement === box.querySelector('.find-search-input');
  }), { what: 'the open find box with the focus' });
}

const inputValue = (app) => app.exec(() => document.querySelector('.find-search-input').value);
const header = (app) => app.exec(() => document.querySelector('.find-results')?.firstElementChild?.textContent ?? null);

const occurrences = (text, word) => text.toLowerCase().split(word).length - 1;

test('a frequent word on a 10 MB note: every key shows in the box at once, and the count is right', async () => {
  const note = prose(10 * 1024 * 1024);
  const expected = occurrences(note, 'the');
  assert.ok(expected > 100_000, `a frequent word (${expected})`);
  await withApp(note, async ({ app }) => {
    await openFind(app);
    let typed = '';
    for (const ch of 'the') {
      typed += ch;
      await app.type(ch);
      await waitFor(async () => (await inputValue(app)) === typed, { timeout: 5000, what: `"${typed}" in the box` });
    }
    await waitFor(async () => (await header(app)) === `${expected} matches`, { timeout: 60000, what: `"${expected} matches"` });
    const rows = await app.exec(() => [...document.querySelectorAll('.find-result-item')].map((i) => [i.dataset.index, i.textContent]));
    assert.ok(rows.length > 3 && rows.length < 50, `a few rows drawn (${rows.length})`);
    assert.deepEqual(rows.slice(0, 3).map(([index]) => index), ['0', '1', '2']);
    assert.match(rows[0][1], /^Line \d+: .*the/i);
  });
});

test('one 5 MB line searched for "a": the count comes, rows carry a window of the line, and the app stays alive', async () => {
  const line = 'a banana and a cab '.repeat(Math.ceil((5 * 1024 * 1024) / 19));
  const note = 'first line\n' + line + '\nlast line\n';
  const expected = occurrences(note, 'a');
  await withApp(note, async ({ app, file }) => {
    await openFind(app);
    await app.type('a');
    await waitFor(async () => (await header(app)) === `${expected} matches`, { timeout: 60000, what: `"${expected} matches"` });
    const lengths = await app.exec(() => [...document.querySelectorAll('.find-result-item')].map((i) => i.textContent.length));
    assert.ok(lengths.length > 0 && Math.max(...lengths) < 600, `rows hold a window of the line (${Math.max(...lengths)})`);

    // Still alive: Escape gives the keyboard back and typing reaches the disk.
    await app.key('Escape');
    await app.key('ctrl+Home');
    await app.type('Z');
    await waitForFile(file, (t) => t.startsWith('Zfirst line\n'), { timeout: 30000, what: 'the key typed after the search' });
  });
});

test('arrowing past the visible rows keeps the active match in view, wrapping at both ends', async () => {
  const lines = Array.from({ length: 300 }, (_, i) => (i % 3 === 0 ? `needle ${i + 1}` : `line ${i + 1}`));
  await withApp(lines.join('\n') + '\n', async ({ app }) => {
    await openFind(app);
    await app.type('needle');
    await waitFor(async () => (await header(app)) === '100 matches', { what: '"100 matches"' });
    const active = () => app.exec(() => {
      const viewport = document.querySelector('.find-results-viewport').getBoundingClientRect();
      const item = [...document.querySelectorAll('.find-result-item')].find((i) => i.style.borderLeft.startsWith('3px solid'));
      if (!item) return null;
      const r = item.getBoundingClientRect();
      return { index: item.dataset.index, line: item.dataset.line, inView: r.top >= viewport.top - 0.5 && r.bottom <= viewport.bottom + 0.5 };
    });
    for (let i = 0; i < 20; i++) await app.key('Down');
    assert.deepEqual(await waitFor(async () => {
      const a = await active();
      return a?.index === '20' ? a : null;
    }, { what: 'match 20 active' }), { index: '20', line: '61', inView: true });

    for (let i = 0; i < 21; i++) await app.key('Up');
    assert.deepEqual(await waitFor(async () => {
      const a = await active();
      return a?.index === '99' ? a : null;
    }, { what: 'the last match active' }), { index: '99', line: '298', inView: true });

    await app.key('Down');
    assert.deepEqual(await waitFor(async () => {
      const a = await active();
      return a?.index === '0' ? a : null;
    }, { what: 'the first match active again' }), { index: '0', line: '1', inView: true });
  });
});
