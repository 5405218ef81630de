// The note's dated pages: listed once by the host, then kept in step with the editor's own
// changes, so that stepping and going to a day ask nobody anything. Days map to the first
// page written on them.
import type { DatedHeading, HeadingColumns } from '../bridge/protocol';
import type { LineChange } from '../editor/types';
import { isDivider, parsePageLine } from './headings';

/** Pages asked for at once: as columns, a few MB of reply at the most. */
export const LIST_PAGE = 100_000;
/** A change of more lines than this is listed again by the host rather than read here. */
export const LARGEST_LOCAL_CHANGE = 50_000;

export interface PageEntry {
  /** 1-based line of the page's date line. */
  line: number;
  date: string;
  time: string;
}

export class PageIndex {
  private dayMap: Map<string, PageEntry> | null = null;
  private dayList: string[] | null = null;
  /** Bumped when a page comes or goes (not when pages only move), so that views can follow. */
  version = 0;

  /** `pages`: in file order; the index owns them from now on. */
  constructor(readonly pages: PageEntry[] = []) {}

  static of(headings: DatedHeading[]): PageIndex {
    return new PageIndex(headings.flatMap((h) => (h.kind === 'page' ? [{ line: h.line_number, date: h.date, time: h.time }] : [])));
  }

  /** Each day's first page, by "2026-03-04". */
  get firstOfDay(): Map<string, PageEntry> {
    if (!this.dayMap) {
      const map = new Map<string, PageEntry>();
      for (const page of this.pages) if (!map.has(page.date)) map.set(page.date, page);
      this.dayMap = map;
    }
    return this.dayMap;
  }

  /** The days that have a page, ascending. */
  get days(): string[] {
    return (this.dayList ??= [...this.firstOfDay.keys()].sort());
  }

  /** The day's first page; else the first page of the nearest earlier day that has one. */
  pageFor(date: string): { page: PageEntry; exact: boolean } | null {
    const exact = this.firstOfDay.get(date);
    if (exact) return { page: exact, exact: true };
    const days = this.days;
    const before = firstAtOrAfter(days.length, (k) => days[k] >= date);
    return before > 0 ? { page: this.firstOfDay.get(days[before - 1])!, exact: false } : null;
  }

  /** The page whose lines hold the 1-based line: the last one starting at or before it. */
  pageAtLine(line: number): PageEntry | null {
    const after = this.firstAfter(line);
    return after > 0 ? this.pages[after - 1] : null;
  }

  /** The first page that starts after the 1-based line. */
  pageAfter(line: number): PageEntry | null {
    return this.pages[this.firstAfter(line)] ?? null;
  }

  private firstAfter(line: number): number {
    return firstAtOrAfter(this.pages.length, (k) => this.pages[k].line > line);
  }

  /**
   * Follows one change of the text. `readLines(from, to)` gives the changed text's 0-based
   * lines from..to (exclusive); only those around the change are read.
   */
  apply(change: LineChange, readLines: (from: number, to: number) => string[]): void {
    const { from, oldTo, newTo } = change;
    // A page is its date line and the divider under it: those whose date line is the line
    // before the change or within it may have changed. (1-based lines below.)
    const start = firstAtOrAfter(this.pages.length, (k) => this.pages[k].line >= from);
    const end = firstAtOrAfter(this.pages.length, (k) => this.pages[k].line > oldTo + 1);
    const shift = newTo - oldTo;
    if (shift !== 0) for (let k = end; k < this.pages.length; k++) this.pages[k].line += shift;
    const first = Math.max(0, from - 1);
    const lines = readLines(first, newTo + 2);
    const found: PageEntry[] = [];
    for (let k = 0; first + k <= newTo && k + 1 < lines.length; k++) {
      const heading = isDivider(lines[k + 1]) ? parsePageLine(lines[k]) : null;
      if (heading) found.push({ line: first + k + 1, date: heading.date, time: heading.time });
    }
    if (end === start && found.length === 0) return;
    this.pages.splice(start, end - start, ...found);
    this.dayMap = null;
    this.dayList = null;
    this.version++;
  }
}

/** The first k in 0..n where `after(k)` holds, for a predicate false then true. */
function firstAtOrAfter(n: number, after: (k: number) => boolean): number {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (after(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** Fetches pages offset..offset + limit - 1 from the host. */
export type ListPages = (offset: number, limit: number) => Promise<HeadingColumns>;

/**
 * Loads the index when first asked, then keeps it in step with the text through `changed`.
 * Requests made while a load runs share it; a load overtaken by a change is not kept.
 */
export class PageIndexLoader {
  private index: PageIndex | null = null;
  private loading: Promise<PageIndex> | null = null;
  private generation = 0;

  constructor(
    private readonly list: ListPages,
    /** Brings the note on disk in step with the editor first. */
    private readonly prepare: () => Promise<void> = async () => {},
  ) {}

  /** The index, if one is loaded and still holds. */
  get current(): PageIndex | null {
    return this.index;
  }

  invalidate(): void {
    this.generation++;
    this.index = null;
    this.loading = null;
  }

  /** The text changed by these changes, in order; null: replaced as a whole. */
  changed(changes: readonly LineChange[] | null, readLines: (from: number, to: number) => string[]): void {
    if (this.loading || !changes || changes.some((c) => Math.max(c.oldTo, c.newTo) - c.from > LARGEST_LOCAL_CHANGE)) {
      if (this.loading || this.index) this.invalidate();
      return;
    }
    if (this.index) for (const change of changes) this.index.apply(change, readLines);
  }

  load(): Promise<PageIndex> {
    if (this.index) return Promise.resolve(this.index);
    if (this.loading) return this.loading;
    const generation = this.generation;
    const loading = (async () => {
      await this.prepare();
      const pages: PageEntry[] = [];
      for (let offset = 0; ; offset += LIST_PAGE) {
        const { line_numbers: lines, dates, times, total_headings: total } = await this.list(offset, LIST_PAGE);
        for (let k = 0; k < lines.length; k++) pages.push({ line: lines[k], date: dates[k], time: times[k] });
        if (lines.length < LIST_PAGE || pages.length >= total) break;
      }
      const index = new PageIndex(pages);
      if (generation === this.generation) this.index = index;
      return index;
    })();
    this.loading = loading;
    const settle = () => {
      if (this.loading === loading) this.loading = null;
    };
    loading.then(settle, settle);
    return loading;
  }
}
