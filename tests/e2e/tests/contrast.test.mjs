// Every text the page shows, and the outline that marks keyboard focus, stand out from
// what is behind them: computed from the page's own styles in the light, the dark and the
// desktop's high-contrast theme.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, makeHome, sleep, waitFor } from '../lib/app.mjs';

const NOTE = 'first line\nsecond line with https://example.org/a link\n- [ ] a task\n\n2026-03-04  10:00\n---\nthird line\n';

/** In the page: [{what, text, ratio, need}] for every visible text and the focus outline. */
function measure() {
  const parse = (c) => {
    const m = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/.exec(c);
    return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : null;
  };
  const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const background = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c[3] > 0) {
        layers.push(c);
        if (c[3] >= 1) break;
      }
    }
    let colour = [255, 255, 255, 1];
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const luminance = ([r, g, b]) => {
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || seen.has(el) || !node.textContent.trim()) continue;
    seen.add(el);
    if (el.closest('.visually-hidden, .inspector, [aria-hidden="true"] .cm-gutters') || el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || Number(style.opacity) === 0) continue;
    const bg = background(el);
    let fg = parse(style.color);
    let opacity = 1;
    for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    fg = over([fg[0], fg[1], fg[2], fg[3] * opacity], bg);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    out.push({ what: `${el.tagName.toLowerCase()}.${el.className}`, text: node.textContent.trim().slice(0, 30), ratio: ratio(fg, bg), need: large ? 3 : 4.5 });
  }
  for (const el of document.querySelectorAll('input, textarea, select')) {
    const style = getComputedStyle(el);
    if (el.getClientRects().length === 0 || parseFloat(style.borderTopWidth) === 0) continue;
    out.push({ what: `border of ${el.tagName.toLowerCase()}.${el.className}`, text: '', ratio: ratio(parse(style.borderTopColor), background(el.parentElement ?? el)), need: 3 });
  }
  const focus = parse(getComputedStyle(document.documentElement).getPropertyValue('--color-focus').trim().replace(/^#(..)(..)(..)$/, (_, r, g, b) => `rgb(${parseInt(r, 16)}, ${parseInt(g, 16)}, ${parseInt(b, 16)})`));
  if (focus) out.push({ what: 'focus outline', text: '', ratio: ratio(focus, background(document.body)), need: 3 });
  return out;
}

for (const [theme, env] of [
  ['light', {}],
  ['dark', { GTK_THEME: 'Adwaita:dark' }],
  ['high contrast', { GTK_THEME: 'HighContrast' }],
]) {
  test(`every text reads at 4.5:1 or more (3:1 large text, field borders and focus outlines) in the ${theme} theme`, async () => {
    const home = makeHome({ notes: NOTE });
    const app = await launch({ home, env });
    try {
      await app.waitForNote(3);
      await app.waitForPlugins();
      await sleep(600);
      await app.type('x');
      await sleep(1200);
      await app.type('y');
      await app.key('ctrl+f');
      await app.type('line');
      await waitFor(() => app.exec(() => document.querySelectorAll('.find-result-item').length > 0), { what: 'the matches' });
      const texts = await app.exec(measure);
      await app.key('Escape');
      await app.key('shift+ctrl+h');
      await waitFor(() => app.exec(() => document.querySelectorAll('.history-version').length > 0), { what: 'the versions' });
      await sleep(500);
      texts.push(...(await app.exec(measure)));
      const low = texts.filter((t) => t.ratio < t.need).map((t) => `${t.what} "${t.text}" ${t.ratio.toFixed(2)}:1`);
      assert.deepEqual([...new Set(low)], [], `too little contrast in the ${theme} theme`);
      assert.ok(texts.length > 10, 'texts measured');
    } finally {
      await app.quit();
      home.remove();
    }
  });
}
