// The app as a citizen of the desktop: its window grouped under the launcher entry, and
// the line-number overlay readable in the light and the dark scheme.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, run, waitFor } from '../lib/app.mjs';

const APP_ID = 'app.zent.zent-2'; // the launcher entry's name and StartupWMClass

/** WCAG contrast ratio of an rgb(a) text colour, composited, over an rgb background. */
function contrast(fg, bg) {
  const parse = (c) => c.match(/[\d.]+/g).map(Number);
  const [br, bgG, bb] = parse(bg);
  const [fr, fgG, fb, fa = 1] = parse(fg);
  const mixed = [fr * fa + br * (1 - fa), fgG * fa + bgG * (1 - fa), fb * fa + bb * (1 - fa)];
  const lum = ([r, g, b]) => {
    const ch = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
  };
  const [hi, lo] = [lum(mixed), lum([br, bgG, bb])].sort((a, b) => b - a);
  return (hi + 0.05) / (lo + 0.05);
}

test('the window class and instance are the launcher entry name', async () => {
  const app = await launch();
  try {
    const id = await app.windowId();
    const pattern = `^${APP_ID.replaceAll('.', '\\.')}$`;
    for (const flag of ['--class', '--classname']) {
      const ids = (await run('xdotool', ['search', '--onlyvisible', flag, pattern]).catch(() => '')).trim().split('\n');
      assert.ok(ids.includes(id), `${flag} ${APP_ID} finds the app window`);
    }
  } finally {
    await app.quit();
  }
});

for (const [scheme, env] of [
  ['light', {}],
  ['dark', { GTK_THEME: 'Adwaita:dark' }],
]) {
  test(`line numbers stand out from their background in the ${scheme} scheme`, async () => {
    const app = await launch({ env });
    try {
      await app.waitForNote();
      assert.equal(await app.exec(() => matchMedia('(prefers-color-scheme: dark)').matches), scheme === 'dark');
      await app.key('ctrl+alt+d');
      const look = await waitFor(
        () =>
          app.exec(() => {
            const n = document.querySelector('.debug-overlay .line-number');
            if (!n) return null;
            const own = getComputedStyle(n).backgroundColor;
            const page = getComputedStyle(document.querySelector('.editor.cm-editor')).backgroundColor;
            return { color: getComputedStyle(n).color, background: own.startsWith('rgba(0, 0, 0, 0)') ? page : own };
          }),
        { what: 'the line-number overlay' },
      );
      const ratio = contrast(look.color, look.background);
      assert.ok(ratio >= 4.5, `contrast ${ratio.toFixed(2)} of ${look.color} on ${look.background}`);
    } finally {
      await app.quit();
    }
  });
}
