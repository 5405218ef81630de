// The caret at rest: once nobody has touched the window for a while the page keeps no
// selection and a still caret is drawn in its place, pixel for pixel; keys, clicks and
// the menu's accelerators act at the caret as before. The desktop's blink is off here,
// so the caret rests two seconds after the last input.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, makeHome, run, sleep, waitFor, waitForFile } from '../lib/app.mjs';

const NOTE = 'first line\nsecond line\n';

const home = makeHome({ notes: NOTE });
mkdirSync(join(home.config, 'gtk-3.0'), { recursive: true });
writeFileSync(join(home.config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
const shots = mkdtempSync(join(tmpdir(), 'zent-caret-'));
const notePath = join(home.zent, 'notes.txt');
let app;

after(async () => {
  await app?.close();
  rmSync(shots, { recursive: true, force: true });
});

/** Waits until the caret rests: drawn by the page, no selection left in the page. */
function resting(what) {
  return waitFor(
    () => app.exec(() => !!document.querySelector('.cm-resting-caret') && getSelection().rangeCount === 0),
    { timeout: 20000, what },
  );
}

/** Number of pixels that differ between two screenshots. */
async function differingPixels(a, b) {
  const out = await run('sh', ['-c', `compare -metric AE "${a}" "${b}" null: 2>&1 || true`]);
  return Number(out.trim().split(/\s/)[0]);
}

test('a resting caret looks the same, and typing, clicking and pasting go on at the caret', async () => {
  app = await launch({ home });
  await app.waitForPlugins({ timeout: 30000 });
  await app.key('ctrl+Home');
  for (let i = 0; i < 3; i++) await app.key('Right');
  await resting('the caret to rest after the last key');

  // The page takes its caret back at a key that changes nothing; a rest in between
  // (under load) spoils the comparison, so that round is taken again.
  await app.exec(() => {
    window.__caret = [];
    new MutationObserver((records) => {
      for (const r of records) {
        const caret = (nodes) => [...nodes].some((n) => n.classList?.contains('cm-resting-caret'));
        if (caret(r.addedNodes)) window.__caret.push(['rest', Date.now()]);
        if (caret(r.removedNodes)) window.__caret.push(['wake', Date.now()]);
      }
    }).observe(document.querySelector('.cm-scroller'), { childList: true });
  });
  let compared = false;
  for (let round = 0; round < 5 && !compared; round++) {
    await resting('the caret to rest');
    await app.screenshot(join(shots, 'rest.png'));
    const woken = Date.now();
    await app.key('shift');
    await app.screenshot(join(shots, 'awake.png'));
    const done = Date.now();
    const log = await app.exec(() => window.__caret);
    const during = (kind) => log.some(([k, t]) => k === kind && t >= woken && t <= done);
    assert.ok(during('wake'), 'the page took its caret back at the key');
    if (during('rest')) continue;
    assert.equal(await differingPixels(join(shots, 'rest.png'), join(shots, 'awake.png')), 0, 'the resting caret is drawn where the page drew it');
    compared = true;
  }
  assert.ok(compared, 'a screenshot with the page caret back, taken before the caret rested again');

  await resting('the caret to rest before typing');
  await app.type('X');
  await waitForFile(notePath, (t) => t === 'firXst line\nsecond line\n', { what: 'a key typed at the resting caret' });

  // Ctrl+V reaches the page as the menu's Paste, never as a key in the page.
  await app.key('shift+Left');
  await app.key('ctrl+c');
  await app.key('ctrl+End');
  await resting('the caret to rest before pasting');
  await app.key('ctrl+v');
  await waitForFile(notePath, (t) => t === 'firXst line\nsecond line\nX', { what: 'Paste from the menu at the resting caret' });

  // A click places the caret where it lands, as ever.
  await resting('the caret to rest before a click');
  await (await app.browser.$('.cm-line:nth-child(2)')).click();
  await sleep(300);
  await app.type('>');
  await waitForFile(notePath, (t) => t === 'firXst line\nsecond line>\nX', { what: 'a key typed where the click put the caret' });
});
