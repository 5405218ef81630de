// The App menu acts as well as announcing: Quit (Ctrl+Q) saves and ends the program, About
// shows the toolkit's About dialog. Both still send the menu event to the page first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launch, makeHome, run, textOf, waitFor, exeOf, BINARY } from '../lib/app.mjs';

/** Chooses App > About as a user does: a click on App, then Down and Enter in its menu. */
async function chooseAbout(app) {
  const id = await app.focus();
  await run('xdotool', ['mousemove', '--window', id, '15', '12', 'click', '1']);
  await run('xdotool', ['sleep', '0.5', 'key', 'Down', 'Return']);
}

test('Ctrl+Q right after a key: the app ends by itself and the key is on disk', async () => {
  const home = makeHome({ notes: 'kept\n' });
  const app = await launch({ home });
  try {
    await app.waitForPlugins(); // the page's menu, with Quit on Ctrl+Q, is in place
    await app.focus();
    // One xdotool call: the keys arrive back to back, Ctrl+Q while the last letter's save
    // is still waiting in the autosave's throttle.
    await run('xdotool', ['key', '--clearmodifiers', 'a', 'b', 'ctrl+q']);
    await waitFor(() => exeOf(app.pid) !== BINARY, { timeout: 20000, what: 'the app to end by itself' });
    assert.equal(textOf(join(home.zent, 'notes.txt')), 'abkept\n');
  } finally {
    await app.quit();
    home.remove();
  }
});

test('About opens the About dialog with the note and a way to show it', async () => {
  const home = makeHome({ notes: 'x\n' });
  const app = await launch({ home });
  try {
    await app.waitForPlugins();
    await app.recordEvents(['menu']);
    assert.deepEqual(await app.invoke('shell:test.about'), {}, 'no dialog before About');
    await chooseAbout(app);
    const about = await waitFor(async () => {
      const a = await app.invoke('shell:test.about');
      return a.visible ? a : null;
    }, { what: 'the About dialog' });
    const note = join(home.zent, 'notes.txt');
    assert.deepEqual(
      about,
      {
        visible: true,
        title: 'About zent-2',
        program: 'zent-2',
        version: '0.1.0',
        comments: 'Keep all your notes in one plain-text file',
        license: 'MIT',
        labels: ['Your note', note],
        buttons: ['Show in File Manager'],
      },
    );
    assert.deepEqual(await app.events(), [{ event: 'menu', payload: 'about' }], 'the page hears of it first, once');

    // No file manager answers on the test's private session bus: the dialog says so.
    await app.invoke('shell:test.about', { press: 'Show in File Manager' });
    const after = await waitFor(async () => {
      const a = await app.invoke('shell:test.about');
      return a.labels.length === 3 ? a : null;
    }, { what: 'the reveal\'s answer in the dialog' });
    assert.match(after.labels[2], /^Could not show the note: .*FileManager1/);

    // About again brings the same dialog forward rather than a second one.
    await chooseAbout(app);
    await app.waitForEvents((ev) => ev.length === 2, { what: 'the second about event' });
    // The same dialog: a fresh one would not hold the reveal's answer.
    assert.deepEqual((await app.invoke('shell:test.about')).labels, after.labels);
  } finally {
    await app.quit();
    home.remove();
  }
});
