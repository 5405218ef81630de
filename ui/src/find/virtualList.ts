// Arithmetic of a list that draws only the rows in view. Rows have one fixed height; a
// list taller than the engine can lay out is scrolled in proportion instead of by pixels.

/** Tallest scroll area used; WebKit cannot lay out much more than 2^25 px. */
export const MAX_SCROLL_HEIGHT = 8_000_000;

export interface ListGeometry {
  count: number;
  rowHeight: number;
  /** Height of the scrolling viewport. */
  viewport: number;
  /** Tallest scroll area allowed (MAX_SCROLL_HEIGHT unless a test says otherwise). */
  maxHeight?: number;
}

export interface RowWindow {
  /** First row drawn. */
  first: number;
  /** One past the last row drawn. */
  last: number;
  /** Height of the scroll area. */
  height: number;
  /** Position of row `first` inside the scroll area. */
  top: number;
}

function heights({ count, rowHeight, viewport, maxHeight = MAX_SCROLL_HEIGHT }: ListGeometry) {
  const content = count * rowHeight;
  const height = Math.min(content, Math.max(maxHeight, viewport));
  // Pixels of content per pixel of scrolling, beyond the first screen.
  const ratio = height > viewport && content > height ? (content - viewport) / (height - viewport) : 1;
  return { content, height, ratio };
}

/** The rows in view at scroll offset `scrollTop`, plus `overscan` rows on each side. */
export function rowWindow(geometry: ListGeometry, scrollTop: number, overscan = 3): RowWindow {
  const { count, rowHeight, viewport } = geometry;
  const { content, height, ratio } = heights(geometry);
  const scroll = Math.max(0, Math.min(scrollTop, height - viewport));
  const contentTop = Math.min(scroll * ratio, Math.max(0, content - viewport));
  const firstVisible = Math.floor(contentTop / rowHeight);
  const lastVisible = Math.ceil((contentTop + viewport) / rowHeight);
  const first = Math.max(0, firstVisible - overscan);
  const last = Math.min(count, lastVisible + overscan);
  return { first, last, height, top: scroll + (first * rowHeight - contentTop) };
}

/** The scroll offset that shows row `index` whole, moving as little as possible. */
export function scrollToReveal(geometry: ListGeometry, scrollTop: number, index: number): number {
  const { rowHeight, viewport } = geometry;
  const { content, height, ratio } = heights(geometry);
  const scroll = Math.max(0, Math.min(scrollTop, height - viewport));
  const contentTop = Math.min(scroll * ratio, Math.max(0, content - viewport));
  const rowTop = index * rowHeight;
  let wanted = contentTop;
  if (rowTop < contentTop) wanted = rowTop;
  else if (rowTop + rowHeight > contentTop + viewport) wanted = rowTop + rowHeight - viewport;
  if (wanted === contentTop) return scroll;
  return Math.max(0, Math.min(wanted / ratio, height - viewport));
}

/** The pages of `size` items that hold the items first..last - 1. */
export function pagesOf(first: number, last: number, size: number): number[] {
  const pages: number[] = [];
  if (first >= last) return pages;
  for (let p = Math.floor(first / size); p * size < last; p++) pages.push(p);
  return pages;
}
