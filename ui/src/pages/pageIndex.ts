// The note's dated pages as the host lists them, fetched a page of the list at a time and
// kept until the text changes. Days map to the first page written on them.
import type { DatedHeading, HeadingList } from '../bridge/protocol';

/** Headings asked for at once. */
export const LIST_PAGE = 20_000;

export interface PageEntry {
  /** 1-based line of the page's date line. */
  line: number;
  date: string;
  time: string;
}

export class PageIndex {
  /** Pages in file order. */
  readonly pages: PageEntry[] = [];
  /** New Entry lines in file order (1-based). */
  readonly entries: number[] = [];
  /** Each day's first page, by "2026-03-04". */
  readonly firstOfDay = new Map<string, PageEntry>();
  /** The days that have a page, ascending. */
  readonly days: string[];

  constructor(headings: DatedHeading[]) {
    for (const h of headings) {
      if (h.kind === 'entry') {
        this.entries.push(h.line_number);
        continue;
      }
      const page = { line: h.line_number, date: h.date, time: h.time };
      this.pages.push(page);
      if (!this.firstOfDay.has(h.date)) this.firstOfDay.set(h.date, page);
    }
    this.days = [...this.firstOfDay.keys()].sort();
  }

  /** The day's first page; else the first page of the nearest earlier day that has one. */
  pageFor(date: string): { page: PageEntry; exact: boolean } | null {
    const exact = this.firstOfDay.get(date);
    if (exact) return { page: exact, exact: true };
    // The last day before `date`, by binary search over the sorted days.
    let lo = 0;
    let hi = this.days.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.days[mid] < date) lo = mid + 1;
      else hi = mid;
    }
    return lo > 0 ? { page: this.firstOfDay.get(this.days[lo - 1])!, exact: false } : null;
  }

  /** The page whose lines hold the 1-based line: the last one starting at or before it. */
  pageAtLine(line: number): PageEntry | null {
    let lo = 0;
    let hi = this.pages.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.pages[mid].line <= line) lo = mid + 1;
      else hi = mid;
    }
    return lo > 0 ? this.pages[lo - 1] : null;
  }
}

/** Fetches headings offset..offset + limit - 1 from the host. */
export type ListPages = (offset: number, limit: number) => Promise<HeadingList>;

/**
 * Loads the index when asked and keeps it until `invalidate` (the text changed). Requests
 * made while a load runs share it; a load overtaken by a change is not kept.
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

  load(): Promise<PageIndex> {
    if (this.index) return Promise.resolve(this.index);
    if (this.loading) return this.loading;
    const generation = this.generation;
    const loading = (async () => {
      await this.prepare();
      const headings: DatedHeading[] = [];
      for (let offset = 0; ; offset += LIST_PAGE) {
        const reply = await this.list(offset, LIST_PAGE);
        headings.push(...reply.headings);
        if (reply.headings.length < LIST_PAGE || headings.length >= reply.total_headings) break;
      }
      const index = new PageIndex(headings);
      if (generation === this.generation) this.index = index;
      return index;
    })();
    this.loading = loading;
    loading.then(
      () => {
        if (this.loading === loading) this.loading = null;
      },
      () => {
        if (this.loading === loading) this.loading = null;
      },
    );
    return loading;
  }
}
