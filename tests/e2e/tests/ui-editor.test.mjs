// The editor in the real engine: its style (one 20 px row per line, the page's style
// sheet applied), the inspector's line geometry, the two switches, and undo and redo
// with real key presses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, sleep, waitFor } from '../lib/app.mjs';

// 1000 lines, with the kinds of text that could break a 20 px row: wide and emoji
// characters, a very long line, an empty line, CRLF.
const LINES = Array.from({ length: 1000 }, (_, i) => `line ${i + 1}`);
LINES[2] = 'emoji 😀 and wide ＡＢＣ';
LINES[4] = 'x'.repeat(3000);
LINES[6] = '';
const NOTE = LINES.slice(0, 5).join('\r\n') + '\r\n' + LINES.slice(5).join('\n') + '\n';

let home;
let app;
let notes;
const onDisk = () => readFileSync(notes, 'utf8');

before(async () => {
  home = makeHome({ notes: NOTE });
  notes = join(home.zent, 'notes.txt');
  app = await launch({ home });
  await app.waitForPlugins();
  await sleep(600);
});

after(async () => {
  await app?.quit();
  home?.remove();
});

test('the editor is styled: 20 px rows from the top, monospace 13.3333px, padding 20px, no scroll bars, the page style sheet applied', async () => {
  const s = await app.exec(() => {
    const editor = document.querySelector('.editor');
    const scroller = editor.querySelector('.cm-scroller');
    const content = editor.querySelector('.cm-content');
    const top = scroller.getBoundingClientRect().top;
    const lines = [...editor.querySelectorAll('.cm-line')];
    const css = (el) => getComputedStyle(el);
    return {
      rows: lines.slice(0, 20).map((l) => [Math.round((l.getBoundingClientRect().top - top) * 100) / 100, l.getBoundingClientRect().height]),
      heights: [...new Set(lines.map((l) => l.getBoundingClientRect().height))],
      font: [css(scroller).fontFamily, css(scroller).fontSize, css(scroller).lineHeight],
      paddingLeft: css(content).paddingLeft,
      whiteSpace: css(content).whiteSpace,
      spellcheck: content.getAttribute('spellcheck'),
      scrollbars: [scroller.offsetWidth - scroller.clientWidth, scroller.offsetHeight - scroller.clientHeight],
      overflows: scroller.scrollWidth > scroller.clientWidth,
      colours: [css(editor).color, css(editor).backgroundColor],
      bodyMargin: css(document.body).marginLeft,
      topNav: [document.querySelector('.top-nav').getBoundingClientRect().height, window.innerHeight * 0.04],
      container: document.querySelector('.editor-container').getBoundingClientRect().width / document.querySelector('main.flex').getBoundingClientRect().width,
      scrollHeight: scroller.scrollHeight,
    };
  });
  assert.deepEqual(s.rows, Array.from({ length: 20 }, (_, i) => [i * 20, 20]));
  assert.deepEqual(s.heights, [20]);
  assert.deepEqual(s.font, ['monospace', '13.3333px', '20px']);
  assert.equal(s.paddingLeft, '20px');
  assert.equal(s.whiteSpace, 'pre');
  assert.equal(s.spellcheck, 'false');
  assert.deepEqual(s.scrollbars, [0, 0]);
  assert.equal(s.overflows, true, 'the long line scrolls sideways instead of wrapping');
  assert.deepEqual(s.colours, ['rgb(44, 62, 80)', 'rgb(255, 255, 255)']);
  assert.equal(s.bodyMargin, '0px');
  assert.ok(Math.abs(s.topNav[0] - s.topNav[1]) < 1, `top bar ${s.topNav[0]}px, 4vh ${s.topNav[1]}px`);
  assert.ok(Math.abs(s.container - 2 / 3) < 0.01);
  assert.equal(s.scrollHeight, 1001 * 20);
});

test('the inspector (Ctrl+Alt+I) reports the line geometry of the real editor, and the switch types nothing', async () => {
  await app.key('ctrl+alt+i');
  await waitFor(() => app.exec(() => !!document.querySelector('.inspector .editor-stats')), { what: 'the inspector' });
  const stats = async (scrollTop) => {
    await app.exec((y) => {
      document.querySelector('.cm-scroller').scrollTop = y;
    }, scrollTop);
    await sleep(150);
    return app.exec(() => [...document.querySelectorAll('.inspector .editor-stats p')].map((p) => p.textContent));
  };
  const clientHeight = await app.exec(() => document.querySelector('.cm-scroller').clientHeight);
  const rows = Math.floor(clientHeight / 20 + 0.5);
  for (const [scrollTop, first] of [[0, 0], [30, 2], [29, 1], [1780, 89]]) {
    const p = await stats(scrollTop);
    assert.deepEqual(p, [
      'Editor Utils Debug:',
      `Content Length: ${NOTE.length}`,
      'Total Lines: 1001',
      `Visible Range: ${first} - ${first + rows}`,
      `Visible Count: ${rows}`,
      `Scroll Top: ${scrollTop}px`,
      `Client Height: ${clientHeight}px`,
    ]);
  }
  await app.key('ctrl+alt+i');
  await waitFor(() => app.exec(() => !document.querySelector('.inspector')), { what: 'the inspector to close' });
  await sleep(700);
  assert.equal(onDisk(), NOTE);
});

test('the debug overlay (Ctrl+Alt+D) numbers the rows where the lines are', async () => {
  await app.exec(() => {
    document.querySelector('.cm-scroller').scrollTop = 100;
  });
  await sleep(100);
  await app.key('ctrl+alt+d');
  const rows = await waitFor(
    () => app.exec(() => [...document.querySelectorAll('.debug-overlay .debug-line')].map((r) => [r.textContent.trim(), r.style.top])),
    { what: 'the overlay rows' },
  );
  const six = rows.find(([n]) => n === '6');
  assert.deepEqual(six, ['6', '0px']);
  assert.deepEqual(rows.find(([n]) => n === '7'), ['7', '20px']);
  await app.key('ctrl+alt+d');
  await waitFor(() => app.exec(() => !document.querySelector('.debug-overlay')), { what: 'the overlay to close' });
  assert.equal(onDisk(), NOTE);
});

test('Backspace and Return edit like typing; Ctrl+Z undoes and Shift+Ctrl+Z redoes, on disk too', async () => {
  await app.exec(() => {
    document.querySelector('.cm-scroller').scrollTop = 0;
  });
  await app.type('abcd');
  await app.key('BackSpace');
  await app.key('Return');
  await waitFor(() => onDisk() !== NOTE && onDisk().replace('abc\n', '') === NOTE, { what: 'the typing on disk', timeout: 3000 });
  const typed = onDisk();
  // The history groups quick edits of one kind; a few presses step all the way back and forth.
  const stepUntil = async (key, text, what) => {
    for (let press = 0; press < 4 && onDisk() !== text; press++) {
      await app.key(key);
      await sleep(700); // past the autosave's half second
    }
    assert.equal(onDisk(), text, what);
  };
  await stepUntil('ctrl+z', NOTE, 'undone on disk');
  await stepUntil('ctrl+shift+z', typed, 'redone on disk');
});

test('Ctrl+End and Ctrl+Home reach the ends of the whole note, not just the lines drawn', async () => {
  const before = onDisk();
  await app.exec(() => {
    document.querySelector('.cm-scroller').scrollTop = 0;
  });
  await app.key('ctrl+End');
  await app.type('Z');
  await waitFor(() => onDisk() === before + 'Z', { what: 'the letter at the very end on disk', timeout: 3000 });
  await app.key('ctrl+Home');
  await app.type('A');
  await waitFor(() => onDisk() === 'A' + before + 'Z', { what: 'the letter at the very start on disk', timeout: 3000 });
});
