import { describe, expect, it } from 'vitest';
import { pagesOf, rowWindow, scrollToReveal, type ListGeometry } from './virtualList';

const small: ListGeometry = { count: 1000, rowHeight: 50, viewport: 200 };
// Ten times taller than allowed: scrolling moves ten pixels of rows per pixel.
const huge: ListGeometry = { count: 1_000_000, rowHeight: 50, viewport: 200, maxHeight: 5_000_000 };

describe('the virtual list', () => {
  it.each([
    { what: 'top', g: small, scroll: 0, want: { first: 0, last: 7, height: 50_000, top: 0 } },
    { what: 'mid-row', g: small, scroll: 1025, want: { first: 17, last: 28, height: 50_000, top: 850 } },
    { what: 'bottom', g: small, scroll: 49_800, want: { first: 993, last: 1000, height: 50_000, top: 49_650 } },
    { what: 'past the bottom', g: small, scroll: 99_999, want: { first: 993, last: 1000, height: 50_000, top: 49_650 } },
    { what: 'fewer rows than the view', g: { ...small, count: 2 }, scroll: 0, want: { first: 0, last: 2, height: 100, top: 0 } },
    { what: 'empty', g: { ...small, count: 0 }, scroll: 0, want: { first: 0, last: 0, height: 0, top: 0 } },
    { what: 'compressed top', g: huge, scroll: 0, want: { first: 0, last: 7, height: 5_000_000, top: 0 } },
    { what: 'compressed bottom', g: huge, scroll: 4_999_800, want: { first: 999_993, last: 1_000_000, height: 5_000_000, top: 4_999_650 } },
  ])('draws the rows in view with a few around them: $what', ({ g, scroll, want }) => {
    expect(rowWindow(g, scroll, 3)).toEqual(want);
  });

  it('places rows of a compressed list where the scroll offset maps them', () => {
    const w = rowWindow(huge, 2_500_000, 0);
    const contentTop = 2_500_000 * ((50_000_000 - 200) / (5_000_000 - 200));
    expect(w.first).toBe(Math.floor(contentTop / 50));
    // Row `first` sits as far above the view's top as it lies above the content's top.
    expect(w.top - 2_500_000).toBeCloseTo(w.first * 50 - contentTop, 6);
  });

  it.each([
    { what: 'already in view', g: small, scroll: 500, index: 12, want: 500 },
    { what: 'below: its bottom edge meets the view', g: small, scroll: 0, index: 10, want: 350 },
    { what: 'above: its top edge meets the view', g: small, scroll: 5000, index: 3, want: 150 },
    { what: 'wrap to the last', g: small, scroll: 0, index: 999, want: 49_800 },
    { what: 'wrap to the first', g: small, scroll: 49_800, index: 0, want: 0 },
    { what: 'last of a compressed list', g: huge, scroll: 0, index: 999_999, want: 4_999_800 },
  ])('scrolls as little as shows the active row: $what', ({ g, scroll, index, want }) => {
    const next = scrollToReveal(g, scroll, index);
    expect(next).toBeCloseTo(want, 6);
    const w = rowWindow(g, next, 0);
    const rowTop = w.top + (index - w.first) * g.rowHeight;
    expect(rowTop).toBeGreaterThanOrEqual(next - 1e-6);
    expect(rowTop + g.rowHeight).toBeLessThanOrEqual(next + g.viewport + 1e-6);
  });

  it.each([
    { first: 0, last: 7, want: [0] },
    { first: 195, last: 210, want: [0, 1] },
    { first: 400, last: 401, want: [2] },
    { first: 5, last: 5, want: [] },
  ])('names the pages of 200 that hold rows $first to $last', ({ first, last, want }) => {
    expect(pagesOf(first, last, 200)).toEqual(want);
  });
});
