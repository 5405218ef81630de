// The Go menu in the real app, by real keys and clicks: Go to Date by calendar and by typed
// date, Previous and Next Page, Today, links through the opener, task boxes, find rows
// that show their match, and styling that changes no byte and no row.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, sleep, textOf, waitFor, waitForFile, ROOT } from '../lib/app.mjs';

const DIVIDER = '_'.repeat(80);
const REPORTS = process.env.ZENT_REPORTS ?? join(ROOT, 'build', 'test-reports');

/** A page as New Dated Page writes it, then a few lines of text. */
function page(date, time, body, eol = '\n') {
  const lines = [...Array(10).fill(''), '', `${date}          ${time}`, DIVIDER, '', ...body];
  return lines.join(eol) + eol;
}

/** Pages on Mar 1, two on Mar 3, and Mar 5, 2026, with emoji in the lines before them. */
function datedNote(eol = '\n') {
  const filler = (tag) => Array.from({ length: 30 }, (_, k) => `${tag} line ${k} 🙂 漢字`);
  return (
    `welcome 🙂${eol}` +
    page('Mar 1, 2026', '9:00 AM', filler('first'), eol) +
    page('Mar 3, 2026', '8:15 AM', filler('second 🎉'), eol) +
    page('Mar 3, 2026', '6:40 PM', filler('third'), eol) +
    page('Mar 5, 2026', '10:05 PM', filler('fourth'), eol) +
    // Room below the last page, so that its date line can reach the top of the view.
    Array(60).fill('end').join(eol) +
    eol
  );
}

/** The 1-based line of each page's date line, in the order written. */
function dateLines(text) {
  return text.split('\n').flatMap((line, k) => (/^Mar \d, 2026 /.test(line) ? [k + 1] : []));
}

/** Where the editor stands: the caret's 1-based line, its text, and the first line in view. */
function where(app) {
  return app.exec(() => {
    const view = document.querySelector('.cm-scroller');
    const sel = window.getSelection();
    const lines = [...document.querySelectorAll('.cm-line')];
    const caretLine = sel.anchorNode ? (sel.anchorNode.nodeType === 1 ? sel.anchorNode : sel.anchorNode.parentElement).closest('.cm-line') : null;
    return {
      scrollTop: view.scrollTop,
      topLine: Math.floor((view.scrollTop + 10) / 20) + 1,
      caretText: caretLine ? caretLine.textContent : null,
      lineCount: lines.length,
      panel: !!document.querySelector('.go-date-panel'),
      notice: document.querySelector('.notice')?.textContent ?? '',
    };
  });
}

// One app at a time: each test's app quits before the next starts.
let running = null;
async function stop() {
  await running?.app.quit();
  running?.home.remove();
  running = null;
}
afterEach(stop);

async function start(notes) {
  await stop();
  const home = makeHome({ notes });
  const app = await launch({ home });
  running = { app, home };
  await app.waitForNote(3);
  await app.waitForPlugins();
  await waitFor(async () => (await app.invoke('shell:test.menu')).some((s) => s.title === 'Go'), { what: 'the Go menu' });
  return { app, home, notes: join(home.zent, 'notes.txt') };
}

/** The top of the view is the page's date line, and the caret sits on the line after the divider and blank line. */
async function assertOnPage(app, line, what, { atEnd = false } = {}) {
  const at = await waitFor(async () => {
    const w = await where(app);
    return w.topLine === line && !w.panel ? w : null;
  }, { what, timeout: 5000 });
  // At the end of the note the view cannot scroll past its last line: within a row there.
  if (atEnd) assert.ok(Math.abs(at.scrollTop - (line - 1) * 20) < 20, what);
  else assert.equal(at.scrollTop, (line - 1) * 20, what);
  return at;
}

/** Clicks at a point of the page (CSS pixels from the web view's top left), with Ctrl held if asked. */
async function clickAt(app, x, y, { ctrl = false } = {}) {
  const id = await app.focus();
  const { height } = await app.geometry();
  const inner = await app.exec(() => window.innerHeight);
  const args = ['mousemove', '--window', id, String(Math.round(x)), String(Math.round(height - inner + y))];
  if (ctrl) args.push('keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl');
  else args.push('click', '1');
  await app.x('xdotool', args);
}

/** The middle of the first occurrence of text in the editor's lines, in page pixels. */
function pointOf(app, text) {
  return app.exec((wanted) => {
    for (const line of document.querySelectorAll('.cm-line')) {
      const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.textContent.indexOf(wanted);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at + 1);
        range.setEnd(node, at + 3);
        const r = range.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }
    }
    return null;
  }, text);
}

test('the Go menu sits beside Edit, and each of its keys sends one menu event', async () => {
  const { app } = await start(datedNote());
  const menu = await app.invoke('shell:test.menu');
  assert.deepEqual(menu.map((s) => s.title).slice(1, 3), ['Edit', 'Go']);
  const go = menu[2].entries.map((e) => `${e.label}|${e.id}|${e.accelerator}`);
  assert.deepEqual(go, [
    'Go to Date…|go_to_date|<Primary>g',
    'Previous Page|previous_page|<Primary>Page_Up',
    'Next Page|next_page|<Primary>Page_Down',
    'Today|today|<Primary>t',
    'Open Link|open_link|<Primary>Return',
  ]);
  assert.ok(menu[1].entries.some((e) => e.id === 'toggle_task' && e.accelerator === '<Primary><Shift>x'));
  await app.recordEvents(['menu']);
  for (const [combo, id] of [
    ['ctrl+g', 'go_to_date'],
    ['Escape', null],
    ['ctrl+Prior', 'previous_page'],
    ['ctrl+Next', 'next_page'],
    ['ctrl+Return', 'open_link'],
    ['shift+ctrl+x', 'toggle_task'],
  ]) {
    await app.clearEvents();
    await app.key(combo);
    await sleep(300);
    assert.deepEqual(await app.events(), id ? [{ event: 'menu', payload: id }] : [], combo);
  }
});

test('Go to Date by typed date and by calendar, a day with no page, and Escape', async () => {
  const text = datedNote();
  const { app, notes } = await start(text);
  const [mar1, mar3, mar3evening, mar5] = dateLines(text);

  // Typed: the first page of Mar 3 at the top of the view, the caret below its divider.
  await app.key('ctrl+g');
  await waitFor(async () => (await where(app)).panel, { what: 'the calendar' });
  await app.type('2026-03-03');
  await app.key('Return');
  let at = await assertOnPage(app, mar3, 'the first page of Mar 3');
  assert.equal(at.caretText, 'second 🎉 line 0 🙂 漢字');

  // The calendar opens on the caret's page's month, with the days that have pages marked.
  await app.key('ctrl+g');
  const marked = await waitFor(async () => {
    const days = await app.exec(() => [...document.querySelectorAll('.go-date-has-page')].map((d) => d.dataset.date));
    return days.length ? days : null;
  }, { what: 'the marked days' });
  assert.deepEqual(marked, ['2026-03-01', '2026-03-03', '2026-03-05']);
  assert.equal(await app.exec(() => document.querySelector('.go-date-selected')?.dataset.date), '2026-03-03');
  // Two days on, by arrows, then Enter.
  await app.key('Right');
  await app.key('Right');
  await app.key('Return');
  await assertOnPage(app, mar5, 'Mar 5 by the calendar');

  // PageUp goes a month back (Feb 5: no page on or before it), PageDown returns, Left to Mar 1.
  await app.key('ctrl+g');
  await waitFor(async () => (await where(app)).panel, { what: 'the calendar again' });
  await app.key('Prior');
  assert.equal(await app.exec(() => document.querySelector('.go-date-selected')?.dataset.date), '2026-02-05');
  await app.key('Return');
  await waitFor(async () => (await app.exec(() => document.querySelector('.go-date-message')?.textContent)) === 'No page on or before Feb 5, 2026', { what: 'the message for a day before every page' });
  await app.key('Next');
  for (let k = 0; k < 4; k++) await app.key('Left');
  await app.key('Return');
  await assertOnPage(app, mar1, 'Mar 1 by the calendar');

  // A day with no page: the nearest earlier day's first page, and a word about it.
  await app.key('ctrl+g');
  await waitFor(async () => (await where(app)).panel, { what: 'the calendar' });
  await app.type('mar 4 2026');
  await app.key('Return');
  at = await assertOnPage(app, mar3, 'Mar 4 goes to Mar 3');
  assert.equal(at.notice, 'No page on Mar 4, 2026: went to Mar 3, 2026');

  // Escape puts the caret and the view back, after the calendar had moved them.
  const before = await where(app);
  await app.key('ctrl+g');
  await waitFor(async () => (await where(app)).panel, { what: 'the calendar' });
  await app.key('Down'); // Mar 10: no page
  await app.key('Up');
  await app.key('Up'); // Feb 24
  await app.key('Right');
  await app.key('Right');
  await app.key('Right');
  await app.key('Right');
  await app.key('Right'); // Mar 1: the view shows it
  await waitFor(async () => (await where(app)).topLine === mar1, { what: 'the view following the chosen day' });
  await app.key('Escape');
  const back = await waitFor(async () => {
    const w = await where(app);
    return !w.panel ? w : null;
  }, { what: 'the calendar closed' });
  assert.equal(back.scrollTop, before.scrollTop);
  assert.equal(back.caretText, before.caretText);
  assert.ok(mar3evening > mar3);
  assert.equal(textOf(notes), text, 'going about changes no byte');
});

test('Go to Date in a CRLF note with emoji before the headings', async () => {
  const text = datedNote('\r\n');
  const { app, notes } = await start(text);
  const [, , mar3evening, mar5] = dateLines(text.replaceAll('\r\n', '\n'));
  await app.key('ctrl+g');
  await waitFor(async () => (await where(app)).panel, { what: 'the calendar' });
  await app.type('Mar 5, 2026');
  await app.key('Return');
  const at = await assertOnPage(app, mar5, 'Mar 5 in a CRLF note');
  // The CR stays a character of its line, drawn as nothing.
  assert.equal(at.caretText.replace(/\r$/, ''), 'fourth line 0 🙂 漢字');
  await app.key('ctrl+Prior');
  await assertOnPage(app, mar3evening, 'the page before, in a CRLF note');
  assert.equal(textOf(notes), text);
});

test('Previous and Next Page step through every page and stop at both ends', async () => {
  const text = datedNote();
  const { app } = await start(text);
  const lines = dateLines(text);
  for (const line of lines) {
    await app.key('ctrl+Next');
    await assertOnPage(app, line, `Next Page to line ${line}`);
  }
  await app.key('ctrl+Next');
  await waitFor(async () => (await where(app)).notice === 'This is the last page', { what: 'the word at the last page' });
  assert.equal((await where(app)).topLine, lines.at(-1));
  for (const line of lines.slice(0, -1).reverse()) {
    await app.key('ctrl+Prior');
    await assertOnPage(app, line, `Previous Page to line ${line}`);
  }
  await app.key('ctrl+Prior');
  await waitFor(async () => (await where(app)).notice === 'This is the first page', { what: 'the word at the first page' });
  assert.equal((await where(app)).topLine, lines[0]);
});

test('pages moved or typed after the pages were listed are found where they now are', async () => {
  const text = datedNote();
  const { app, notes } = await start(text);
  // The host lists the pages once; from then on the edits below are followed in the page.
  await app.key('ctrl+g');
  await waitFor(async () => (await where(app)).panel, { what: 'the calendar' });
  await app.type('2026-03-01');
  await app.key('Return');
  await assertOnPage(app, dateLines(text)[0], 'Mar 1, from the list');
  await app.key('ctrl+Home');
  for (let k = 0; k < 3; k++) await app.key('Return');
  await app.key('ctrl+End');
  // On the empty last line: a page as New Dated Page would write it, with a shorter divider.
  for (const [typed, returns] of [['Mar 9, 2026  1:00 PM', 1], ['____________', 2], ['written later', 0]]) {
    await app.type(typed);
    for (let k = 0; k < returns; k++) await app.key('Return');
  }
  const written = await waitForFile(notes, (t) => t.endsWith('written later'), { what: 'the typed page on disk' });
  const [mar1, , , mar5, mar9] = dateLines(written);
  assert.equal(mar1, dateLines(text)[0] + 3);

  await app.key('ctrl+g');
  const marked = await waitFor(async () => {
    const days = await app.exec(() => [...document.querySelectorAll('.go-date-has-page')].map((d) => d.dataset.date));
    return days.length === 4 ? days : null;
  }, { what: 'the typed page marked' });
  assert.deepEqual(marked, ['2026-03-01', '2026-03-03', '2026-03-05', '2026-03-09']);
  await app.type('2026-03-05');
  await app.key('Return');
  await assertOnPage(app, mar5, 'Mar 5, three lines further down');
  await app.key('ctrl+Next');
  // The last lines cannot reach the top of the view: the caret tells where it went.
  await waitFor(async () => (await where(app)).caretText === 'written later', { what: 'Next Page to the typed page' });
  assert.ok(mar9 > mar5);
  await app.key('ctrl+Home');
  await app.key('ctrl+Next');
  await assertOnPage(app, mar1, 'Next Page from the top to the first page');
});

test('Today offers a new page when there is none, and goes to it once there is', async () => {
  const text = datedNote();
  const { app, notes } = await start(text);
  await app.key('ctrl+t');
  await waitFor(() => app.exec(() => !!document.querySelector('.today-offer')), { what: 'the offer of a new page' });
  await sleep(700);
  assert.equal(textOf(notes), text, 'no page made unasked');
  // Escape turns it down.
  await app.key('Escape');
  await waitFor(() => app.exec(() => !document.querySelector('.today-offer')), { what: 'the offer gone' });
  await app.key('ctrl+t');
  await waitFor(() => app.exec(() => !!document.querySelector('.today-offer')), { what: 'the offer again' });
  await app.key('Return'); // its focused button: New Dated Page
  const today = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' }).format(new Date());
  const written = await waitForFile(notes, (t) => t.includes(today), { what: "today's page on disk" });
  const todayLine = written.split('\n').findIndex((l) => l.startsWith(today + ' ')) + 1;
  await app.key('ctrl+Home');
  await app.key('ctrl+t');
  await assertOnPage(app, todayLine, "Today goes to today's page", { atEnd: true });
});

test('Ctrl+click opens https links through the opener, never file: or javascript:', async () => {
  const text = 'links\nsite https://example.com/zent-test here\nlocal file:///etc/passwd\nscript javascript:alert(1)\ncustom zent://x\n';
  const { app } = await start(text);
  assert.deepEqual(await app.invoke('shell:test.opened'), []);
  for (const target of ['file:///etc', 'javascript:al', 'zent://x']) {
    const p = await pointOf(app, target);
    await clickAt(app, p.x, p.y, { ctrl: true });
  }
  const link = await pointOf(app, 'https://example');
  await clickAt(app, link.x, link.y, { ctrl: true });
  await waitFor(async () => (await app.invoke('shell:test.opened')).length > 0, { what: 'the opener called' });
  await sleep(300);
  assert.deepEqual(await app.invoke('shell:test.opened'), ['https://example.com/zent-test']);
  // Go > Open Link with the caret in the link: a plain click puts it there and opens nothing.
  await clickAt(app, link.x, link.y);
  await sleep(300);
  assert.equal((await app.invoke('shell:test.opened')).length, 1);
  await app.key('ctrl+Return');
  await waitFor(async () => (await app.invoke('shell:test.opened')).length === 2, { what: 'Open Link' });
  // With the caret in the file: address, Open Link opens nothing.
  const file = await pointOf(app, 'file:///etc');
  await clickAt(app, file.x, file.y);
  await app.key('ctrl+Return');
  await waitFor(async () => (await where(app)).notice === 'There is no link at the caret', { what: 'no link there' });
  assert.deepEqual(await app.invoke('shell:test.opened'), ['https://example.com/zent-test', 'https://example.com/zent-test']);
  // The link is underlined; the others are plain text.
  assert.deepEqual(await app.exec(() => [...document.querySelectorAll('.cm-link')].map((e) => e.textContent)), ['https://example.com/zent-test']);
});

test('a task box ticks by a click and by its key, byte for byte on disk, and undo takes it back', async () => {
  const text = 'tasks\n- [ ] buy milk\n  [x] call Bob\n';
  const { app, notes } = await start(text);
  const box = await app.exec(() => {
    const r = document.querySelector('.cm-task-box').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await clickAt(app, box.x, box.y);
  await waitForFile(notes, (t) => t === 'tasks\n- [x] buy milk\n  [x] call Bob\n', { what: 'the ticked box on disk' });
  await app.key('ctrl+z');
  await waitForFile(notes, (t) => t === text, { what: 'undo on disk' });
  // By key, with the caret on the third line.
  const bob = await pointOf(app, 'call Bob');
  await clickAt(app, bob.x, bob.y);
  await app.key('shift+ctrl+x');
  await waitForFile(notes, (t) => t === 'tasks\n- [ ] buy milk\n  [ ] call Bob\n', { what: 'the cleared box on disk' });
  await app.key('ctrl+z');
  await waitForFile(notes, (t) => t === text, { what: 'the key toggle undone' });
});

test('a find row for a match at column 120 shows the match', async () => {
  const line = 'Meeting notes day 0: discussed plan https://example.com/' + 'x'.repeat(64) + ' Bob';
  const { app } = await start(`top\n${line}\nend\n`);
  await app.key('ctrl+f');
  await app.type('Bob');
  const shown = await waitFor(() => app.exec(() => {
    const mark = document.querySelector('.find-result-item .find-match');
    const row = document.querySelector('.find-result-line');
    if (!mark || !row) return null;
    const m = mark.getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return { markRight: m.right, rowRight: r.right, text: row.textContent };
  }), { what: 'the find row' });
  assert.ok(line.indexOf('Bob') >= 120);
  assert.ok(shown.markRight <= shown.rowRight, `the match is inside the row: ${JSON.stringify(shown)}`);
  assert.match(shown.text, /…/);
  await app.key('Escape');
});

test('styling changes no byte and no row: every line is one 20 px row, before and after scrolling', async () => {
  const text = datedNote() + '- [ ] task\n- item https://example.com\n--- 3:07 PM        \n';
  const { app, notes } = await start(text);
  const rows = () => app.exec(() => {
    const lines = [...document.querySelectorAll('.cm-line')];
    const rects = lines.map((l) => l.getBoundingClientRect());
    // Steps between neighbouring lines only: lines far from the view may be drawn apart.
    const steps = lines.flatMap((l, k) => (k > 0 && lines[k - 1].nextElementSibling === l ? [Math.round(rects[k].top - rects[k - 1].top)] : []));
    return { heights: [...new Set(rects.map((r) => r.height))], steps: [...new Set(steps)] };
  });
  assert.deepEqual(await rows(), { heights: [20], steps: [20] });
  assert.ok(await app.exec(() => document.querySelectorAll('.cm-page-heading, .cm-page-divider').length > 0), 'headings are styled');
  await app.exec(() => {
    const s = document.querySelector('.cm-scroller');
    s.scrollTop = s.scrollHeight;
  });
  await sleep(300);
  assert.deepEqual(await rows(), { heights: [20], steps: [20] });
  assert.ok(await app.exec(() => !!document.querySelector('.cm-task-box') && !!document.querySelector('.cm-entry-line')));
  mkdirSync(REPORTS, { recursive: true });
  await app.screenshot(join(REPORTS, 'go-pages-styling.png'));
  await sleep(600);
  assert.equal(readFileSync(notes, 'utf8'), text, 'opening and scrolling changed no byte');
});
