// Preferences in the real app: text size keys, wrapping, spell checking, the Preferences
// dialog and the settings file, with real keys (xdotool) and the note and settings on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, run, sleep, textOf, waitFor, waitForFile } from '../lib/app.mjs';

const settingsFile = (home) => join(home.config, 'app.zent.zent-2', 'settings.json');
const readSettings = (home) => {
  const text = textOf(settingsFile(home));
  return text === null ? null : JSON.parse(text);
};

/** Runs fn with a fresh app on the note; one app at a time, so real keys reach the right window. */
async function withApp(notes, { settings } = {}, fn) {
  const home = makeHome({ notes });
  if (settings !== undefined) {
    mkdirSync(join(home.config, 'app.zent.zent-2'), { recursive: true });
    writeFileSync(settingsFile(home), settings);
  }
  let app = await launch({ home });
  try {
    await app.waitForNote(1);
    await sleep(600);
    const notesPath = join(home.zent, 'notes.txt');
    await fn({
      app: () => app,
      home,
      notesPath,
      restart: async () => {
        app = await app.restart();
        await app.waitForNote(1, { what: 'the note after restart' });
        await sleep(600);
        return app;
      },
    });
  } finally {
    await app.quit();
    home.remove();
  }
}

// The editor's rows and scroll position as the page lays them out.
const layout = (app) =>
  app.exec(() => {
    const scroller = document.querySelector('.cm-scroller');
    const lines = [...document.querySelectorAll('.cm-line')];
    const top = scroller.getBoundingClientRect().top;
    return {
      scrollTop: scroller.scrollTop,
      clientHeight: scroller.clientHeight,
      scrollHeight: scroller.scrollHeight,
      scrollWidth: scroller.scrollWidth,
      clientWidth: scroller.clientWidth,
      heights: [...new Set(lines.filter((l) => l.textContent.length < 40).map((l) => l.getBoundingClientRect().height))],
      wraps: document.querySelector('.cm-content').classList.contains('cm-lineWrapping'),
      // Where each line shown sits in the view: its text and top.
      shown: lines.map((l) => ({ text: l.textContent.slice(0, 30), top: l.getBoundingClientRect().top - top, height: l.getBoundingClientRect().height })),
    };
  });

/** Opens find, types the query and jumps to the first match with Enter. */
async function findAndJump(app, query) {
  await app.key('ctrl+f');
  await waitFor(() => app.exec(() => document.activeElement?.classList.contains('find-search-input')), { what: 'the find box' });
  await app.type(query);
  await waitFor(
    () => app.exec((q) => document.querySelector('.find-search-input').value === q && /match/.test(document.querySelector('.find-results')?.textContent ?? ''), query),
    { what: `the matches of ${query}` },
  );
  await app.key('Return');
  await waitFor(() => app.exec(() => document.activeElement?.classList.contains('cm-content')), { what: 'the keyboard back in the note' });
  await sleep(300);
}

/** The line shown whose text starts with prefix: its top and height in the view. */
async function shownLine(app, prefix) {
  const { shown, clientHeight } = await layout(app);
  const line = shown.find((l) => l.text.startsWith(prefix));
  return line && { ...line, clientHeight };
}

test('Ctrl+plus twice: larger rows, find centres, a dated page fills the view, size and caret survive a restart', async () => {
  const lines = Array.from({ length: 300 }, (_, i) => `line ${i + 1}`);
  lines[149] = 'target line';
  await withApp(lines.join('\n') + '\n', {}, async ({ app, home, notesPath, restart }) => {
    await app().key('ctrl+plus');
    await app().key('ctrl+plus');
    await waitForFile(settingsFile(home), (t) => JSON.parse(t).text_scale === 125, { what: 'text_scale 125 on disk' });
    await waitFor(async () => (await layout(app())).heights.join() === '25', { what: 'rows of 25 px' });
    assert.equal(await app().exec(() => document.body.style.zoom || ''), '', 'no page zoom');

    await findAndJump(app(), 'target line');
    const found = await shownLine(app(), 'target line');
    assert.ok(found, 'the match is in view');
    assert.ok(Math.abs(found.top - found.clientHeight / 2) <= 25, `the match is centred (${found.top} of ${found.clientHeight})`);

    // The caret is where find left it: typing lands there and is stored with the save.
    await app().type('X');
    await waitForFile(notesPath, (t) => t.includes('Xtarget line'), { what: 'X typed at the match' });
    await sleep(700);

    await restart();
    await waitFor(async () => (await layout(app())).heights.join() === '25', { what: 'rows of 25 px after restart' });
    const back = await shownLine(app(), 'Xtarget line');
    assert.ok(back && back.top >= -1 && back.top < back.clientHeight, 'the caret line is in view after restart');
    await app().type('Y');
    await waitForFile(notesPath, (t) => t.includes('XYtarget line') || t.includes('YXtarget line'), { what: 'Y typed at the restored caret' });

    const before = readFileSync(notesPath, 'utf8');
    await app().key('ctrl+k');
    await sleep(300);
    await app().type('page');
    const text = await waitForFile(notesPath, (t) => t.includes('_'.repeat(80)) && t.includes('page'), { what: 'the dated page' });
    const view = await layout(app());
    const page = text.slice(before.length).split('\n');
    assert.equal(page.length, 15 + Math.max(0, Math.floor(view.clientHeight / 25) - 4), 'the page fills the view in 25 px rows');
    assert.ok(view.scrollTop >= view.scrollHeight - view.clientHeight - 25, 'scrolled to the bottom');
    const divider = await shownLine(app(), '_'.repeat(30));
    assert.ok(divider && divider.top >= 0 && divider.top < view.clientHeight / 2, `the divider near the top (${divider?.top})`);

    await app().key('ctrl+0');
    await waitFor(async () => (await layout(app())).heights.join() === '20', { what: 'rows back to 20 px' });
    await waitForFile(settingsFile(home), (t) => JSON.parse(t).text_scale === 100, { what: 'text_scale 100 on disk' });
  });
});

test('wrapping a 5,000-character line: find lands on the right row, End and Home work per visual line, bytes kept', async () => {
  const long = 'LONGSTART ' + 'word '.repeat(998) + 'LONGEND';
  const lines = Array.from({ length: 120 }, (_, i) => `line ${i + 1}`);
  lines[50] = long;
  lines[99] = 'after the long line';
  const seed = lines.join('\n') + '\n';
  await withApp(seed, {}, async ({ app, home, notesPath }) => {
    await app().invoke('change_settings', { changes: { line_wrap: true } });
    await waitFor(async () => (await layout(app())).wraps, { what: 'wrapping on' });
    assert.deepEqual(readSettings(home), { line_wrap: true });
    await sleep(800);
    assert.equal(readFileSync(notesPath, 'utf8'), seed, 'turning wrapping on changes no byte');

    await findAndJump(app(), 'after the long');
    const view = await layout(app());
    assert.ok(view.scrollWidth <= view.clientWidth + 1, 'nothing runs off to the right');
    const found = await shownLine(app(), 'after the long line');
    assert.ok(found, 'the match is in view');
    assert.ok(Math.abs(found.top - found.clientHeight / 2) <= 20, `the match is centred (${found.top} of ${found.clientHeight})`);

    await findAndJump(app(), 'LONGSTART');
    const longLine = await shownLine(app(), 'LONGSTART');
    assert.ok(longLine && longLine.height > 100, `the long line takes many rows (${longLine?.height})`);
    // End goes to the end of the first visual row, Home back to its start, the line's.
    await app().key('End');
    await app().key('Home');
    await app().type('^');
    await app().key('End');
    await app().type('|');
    const text = await waitForFile(notesPath, (t) => t.includes('^LONGSTART') && t.includes('|'), { what: 'the marks typed' });
    const line = text.split('\n')[50];
    const bar = line.indexOf('|');
    assert.ok(bar > 20 && bar < 300, `End stopped at the end of the first visual row (${bar} of ${line.length})`);
    assert.equal(text.replace('^', '').replace('|', ''), seed, 'only the two typed characters changed');
  });
});

test('a broken settings file is shown and kept until a setting changes; an outside edit applies at once', async () => {
  const broken = '{"text_scale": 150,';
  await withApp('hello\n', { settings: broken }, async ({ app, home }) => {
    const file = settingsFile(home);
    const bar = () => app().exec(() => document.querySelector('.top-nav')?.textContent ?? '');
    await waitFor(async () => (await bar()).includes(file), { what: 'the problem in the top bar' });
    assert.match(await bar(), /cannot be used \(parse error at line 1/);
    assert.equal((await layout(app())).heights.join(), '20', 'the defaults apply');
    await app().type('typing ');
    await sleep(1200);
    assert.equal(readFileSync(file, 'utf8'), broken, 'never written over meanwhile');

    await app().key('ctrl+plus');
    await waitForFile(file, (t) => t.trim() === '{\n  "text_scale": 110\n}', { what: 'the new settings file' });
    assert.equal(readFileSync(file + '.bad', 'utf8'), broken, 'the bad file is kept beside');
    await waitFor(async () => !(await bar()).includes(file), { what: 'the problem gone' });

    writeFileSync(file, JSON.stringify({ text_scale: 150, line_wrap: true, my_own: 'kept' }));
    await waitFor(async () => {
      const view = await layout(app());
      return view.heights.join() === '30' && view.wraps;
    }, { what: 'the outside edit applied' });
    await app().key('ctrl+minus');
    await waitForFile(file, (t) => JSON.parse(t).text_scale === 125, { what: 'the next change saved' });
    assert.equal(readSettings(home).my_own, 'kept', 'unknown keys kept');
  });
});

test('Preferences (Ctrl+comma) works from the keyboard, and every setting persists across a restart', async () => {
  await withApp('hello world\n', {}, async ({ app, home, restart }) => {
    await app().key('ctrl+comma');
    await waitFor(() => app().exec(() => document.querySelector('dialog.preferences')?.open === true), { what: 'the dialog' });
    // Tab from the text size to "Wrap long lines", Space ticks it: saved at once.
    await app().key('Tab');
    await app().key('space');
    await waitForFile(settingsFile(home), (t) => JSON.parse(t).line_wrap === true, { what: 'line_wrap saved from the dialog' });
    await waitFor(async () => (await layout(app())).wraps, { what: 'wrapping applied at once' });
    await app().key('Escape');
    await waitFor(() => app().exec(() => !document.querySelector('dialog.preferences') && document.activeElement?.classList.contains('cm-content')), {
      what: 'the dialog closed, the keyboard back in the note',
    });

    const chosen = {
      text_scale: 150,
      line_wrap: true,
      font_family: 'DejaVu Serif',
      spell_check: true,
      spell_languages: ['en_US'],
      color_scheme: 'dark',
      history_budget_bytes: 2 * 1024 * 1024,
    };
    await app().invoke('change_settings', { changes: chosen });
    await restart();
    const shown = await waitFor(() => app().exec(() => {
      const scroller = document.querySelector('.cm-scroller');
      const line = document.querySelector('.cm-line');
      if (!line || line.getBoundingClientRect().height !== 30) return null;
      return {
        font: getComputedStyle(scroller).fontFamily,
        wraps: document.querySelector('.cm-content').classList.contains('cm-lineWrapping'),
        spellcheck: document.querySelector('.cm-content').getAttribute('spellcheck'),
        scheme: document.documentElement.dataset.scheme,
        background: getComputedStyle(document.querySelector('.editor')).backgroundColor,
      };
    }), { what: 'the settings applied after restart' });
    assert.match(shown.font, /DejaVu Serif/);
    assert.equal(shown.wraps, true);
    assert.equal(shown.spellcheck, 'true');
    assert.equal(shown.scheme, 'dark');
    assert.equal(shown.background, 'rgb(32, 29, 29)');
    const state = await app().invoke('get_settings');
    assert.deepEqual({ ...state.settings, start_in_background: undefined }, { ...chosen, start_in_background: undefined });
    assert.equal(state.problem, null);
  });
});

test('spell check marks a misspelt word as it is typed; choosing a suggestion replaces only that word on disk', async () => {
  const seed = 'first line\nI wrote a \nlast line\n';
  await withApp(seed, { settings: '{"spell_check": true}' }, async ({ app, home, notesPath }) => {
    // WebKit checks words as they are typed: the misspelt one goes in with real keys.
    await app().key('Down');
    await app().key('End');
    await app().type('mistkae here ');
    const typed = seed.replace('a \n', 'a mistkae here \n');
    await waitForFile(notesPath, (t) => t === typed, { what: 'the typed words on disk' });
    await sleep(500);

    // The word's place on the screen: the window, the menu bar above the page, the word in the page.
    const word = await app().exec(() => {
      const line = [...document.querySelectorAll('.cm-line')].find((l) => l.textContent.includes('mistkae'));
      const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      let text = walker.nextNode();
      while (text && !text.textContent.includes('mistkae')) text = walker.nextNode();
      const range = document.createRange();
      const at = text.textContent.indexOf('mistkae');
      range.setStart(text, at);
      range.setEnd(text, at + 7);
      const r = range.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, bottom: r.bottom, width: r.width, inner: window.innerHeight };
    });
    const g = await app().geometry();
    const top = g.y + g.height - word.inner;

    // The mark: WebKit underlines a misspelt word in red, read from the screen under it.
    const shot = join(home.home, 'spell.png');
    await app().screenshot(shot);
    const crop = `${Math.round(word.width)}x5+${Math.round(g.x + word.left)}+${Math.round(top + word.bottom - 4)}`;
    const pixels = await run('convert', [shot, '-crop', crop, '+repage', 'txt:-']);
    const red = String(pixels).split('\n').filter((l) => {
      const m = /\((\d+),(\d+),(\d+)/.exec(l);
      // A thin anti-aliased red: pink on white, far redder than the text's blue-grey.
      return m && Number(m[1]) - Number(m[2]) >= 20 && Number(m[1]) - Number(m[3]) >= 20;
    }).length;
    assert.ok(red > 3, `red marks under the misspelt word (${red})`);

    await app().x('xdotool', ['mousemove', '--sync', String(Math.round(g.x + word.x)), String(Math.round(top + word.y))]);
    await app().x('xdotool', ['click', '3']);
    const labels = await waitFor(async () => {
      const items = await app().invoke('shell:test.context_menu');
      return items.includes('Add to dictionary') ? items : null;
    }, { what: 'the context menu' });
    const guesses = labels.slice(0, labels.indexOf('-'));
    assert.ok(guesses.includes('mistake'), `suggestions: ${labels.join(', ')}`);
    assert.deepEqual(labels.slice(guesses.length), ['-', 'Add to dictionary'], 'nothing else in the menu');
    for (let i = 0; i <= guesses.indexOf('mistake'); i++) await app().x('xdotool', ['key', 'Down']);
    await app().x('xdotool', ['key', 'Return']);
    const text = await waitForFile(notesPath, (t) => t !== typed, { what: 'the suggestion on disk' });
    assert.equal(text, typed.replace('mistkae', 'mistake'));
  });
});
