// Text of the find box, its list and its marks in the text stays readable in the light
// and the dark scheme: contrast of at least 4.5:1 (WCAG AA for normal text).
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { FIND_LIST, MATCH_MARK } from './palette';

type Rgba = [number, number, number, number];

function parse(colour: string): Rgba {
  const hex = /^#([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(colour.trim());
  if (hex) {
    const n = parseInt(hex[1], 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255, hex[2] ? parseInt(hex[2], 16) / 255 : 1];
  }
  const rgb = /^rgb\((\d+),\s*(\d+),\s*(\d+)\)$/.exec(colour.trim());
  if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), 1];
  throw new Error(`unknown colour ${colour}`);
}

function luminance([r, g, b]: Rgba): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** Contrast of text over an opaque background; a translucent text colour is blended first. */
function contrast(text: string, background: string): number {
  const bg = parse(background);
  const fg = parse(text);
  const a = fg[3];
  const blended: Rgba = [0, 1, 2].map((i) => fg[i] * a + bg[i] * (1 - a)) as unknown as Rgba;
  const [hi, lo] = [luminance(blended), luminance(bg)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const css = readFileSync(resolve(__dirname, '../../style.css'), 'utf8');
const darkStart = css.indexOf('@media (prefers-color-scheme: dark)');

/** The page's colour variables in one scheme. */
function variables(dark: boolean): Record<string, string> {
  // The light scheme ends where a dark one starts: the chosen one or the system's.
  const lightEnd = Math.min(...[darkStart, css.indexOf(":root[data-scheme='dark']")].filter((i) => i >= 0));
  const block = dark ? css.slice(darkStart, css.indexOf('}', darkStart)) : css.slice(0, lightEnd);
  const out: Record<string, string> = {};
  for (const m of block.matchAll(/--(color-[\w-]+):\s*([^;]+);/g)) out[m[1]] = m[2];
  return out;
}

/** The colours of a rule of style.css. */
function rule(selector: string): { background: string; color: string } {
  const body = css.slice(css.indexOf(selector + ' {'), css.indexOf('}', css.indexOf(selector + ' {')));
  return { background: /background:\s*([^;]+);/.exec(body)![1], color: /\bcolor:\s*([^;]+);/.exec(body)![1] };
}

describe('the find colours', () => {
  const schemes = [false, true].map((dark) => ({ scheme: dark ? 'dark' : 'light', vars: variables(dark) }));
  const jumped = rule('.editor.cm-editor .cm-line.cm-find-jumped');
  const match = rule('.editor.cm-editor .cm-find-match');
  const pairs = schemes.flatMap(({ scheme, vars }) => [
    { scheme, what: 'typed text', text: vars['color-text'], background: vars['color-background'] },
    { scheme, what: 'placeholder', text: vars['color-placeholder'], background: vars['color-background'] },
    { scheme, what: 'list text', text: FIND_LIST.text, background: FIND_LIST.background },
    { scheme, what: '"No matches"', text: FIND_LIST.muted, background: FIND_LIST.background },
    { scheme, what: 'marked query in the list', text: MATCH_MARK.text, background: MATCH_MARK.background },
    { scheme, what: 'marked query in the text', text: match.color, background: match.background },
    { scheme, what: 'jumped-to line', text: jumped.color, background: jumped.background },
  ]);

  it.each(pairs)('$scheme scheme: $what reads at 4.5:1 or more', ({ text, background }) => {
    expect(contrast(text, background)).toBeGreaterThanOrEqual(4.5);
  });
});

describe('the note structure and calendar colours', () => {
  const names = ['page-heading', 'page-divider', 'entry-line', 'list-bullet', 'link', 'task', 'page-day'];
  const pairs = [false, true].flatMap((dark) => {
    const vars = variables(dark);
    const scheme = dark ? 'dark' : 'light';
    return [
      ...names.map((name) => ({ scheme, what: name, text: vars[`color-${name}`], background: vars['color-background'] })),
      {
        scheme,
        what: 'chosen day',
        text: vars['color-selected-day-text'],
        background: vars['color-selected-day-background'],
      },
    ];
  });

  it.each(pairs)('$scheme scheme: $what reads at 4.5:1 or more', ({ text, background }) => {
    expect(text, 'the colour is defined').toBeTruthy();
    expect(contrast(text, background)).toBeGreaterThanOrEqual(4.5);
  });
});
