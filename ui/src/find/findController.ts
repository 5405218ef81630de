// The find box's state: the newest query's matches, fetched a page at a time, and the
// active one. Replies to older queries are dropped; only one page is asked for at a time,
// since a newer paged search stops an older one on the host.
import { markRaw, reactive } from 'vue';
import type { SearchMatch, SearchResult } from '../bridge/protocol';
import { focusEditor, goToLine, type FocusTarget } from '../editor/geometry';
import { afterPaint } from '../editor/afterPaint';
import { findMarkingOf } from '../editor/findMarks';
import type { NoteEditor } from '../editor/types';
import { Latest } from './latest';
import { pagesOf } from './virtualList';

/** Asks the host for matches offset..offset + limit - 1 of the query. */
export type PageSearch = (query: string, offset: number, limit: number) => Promise<SearchResult>;

/** Matches asked for at once. */
export const PAGE_SIZE = 200;

/** The matches of one query: how many in all, and the pages received so far. */
export class MatchPages {
  readonly pages = new Map<number, SearchMatch[]>();
  constructor(
    readonly query: string,
    readonly total: number,
  ) {}

  at(index: number): SearchMatch | undefined {
    return this.pages.get(Math.floor(index / PAGE_SIZE))?.[index % PAGE_SIZE];
  }
}

export interface FindControllerOptions {
  search: PageSearch;
  editor: () => NoteEditor | null;
}

export class FindController {
  /** What the view shows; reactive. */
  readonly state = reactive({
    open: false,
    /** The result list is on display. */
    listShown: false,
    /** The last reply's matches, kept when the list is cleared; raw, redrawn through `version`. */
    results: null as MatchPages | null,
    activeIndex: 0,
    /** Bumped when a page arrives. */
    version: 0,
  });
  input: HTMLInputElement | null = null;

  private readonly latest = new Latest();
  private wanted: number[] = [];
  private fetching = false;
  /** Caret and view before the box opened: Escape puts them back. */
  private beforeSearch: FocusTarget | undefined;

  constructor(private readonly options: FindControllerOptions) {}

  private get editor(): NoteEditor | null {
    return this.options.editor();
  }

  show(): void {
    const editor = this.editor;
    // Typing shows the first match, which moves the caret; Escape puts it back.
    if (editor && !this.state.open) this.beforeSearch = { caret: editor.getCaret(), scrollTop: editor.scrollTop };
    this.state.open = true;
    if (this.input) {
      this.input.value = '';
      this.input.focus();
    }
    this.clearResults();
  }

  /** Closes the box, the keyboard staying where it is. */
  hide(): void {
    this.state.open = false;
    if (this.input) this.input.value = '';
    this.latest.drop();
    this.clearResults();
    findMarkingOf(this.editor)?.showMatches(null);
  }

  /** Escape: closes the box; the caret and the view go back to where they were before the search. */
  cancel(): void {
    const back = this.beforeSearch;
    this.hide();
    focusEditor(this.editor, back);
  }

  clearResults(): void {
    this.state.listShown = false;
    this.state.activeIndex = 0;
  }

  /** Each change of the input. */
  onInput(value: string): void {
    if (value.trim()) {
      void this.performSearch(value);
    } else {
      this.latest.drop();
      this.clearResults();
      findMarkingOf(this.editor)?.showMatches(null);
    }
  }

  async performSearch(query: string): Promise<void> {
    if (!query) return;
    this.clearResults();
    const current = this.latest.next();
    let reply: SearchResult;
    try {
      reply = await this.options.search(query, 0, PAGE_SIZE);
    } catch (error) {
      if (current()) console.error('Search error:', error);
      return;
    }
    if (!current() || !reply || !Array.isArray(reply.matches)) return;
    const results = markRaw(new MatchPages(query, Number(reply.total_matches) || 0));
    results.pages.set(0, reply.matches);
    this.wanted = [];
    this.state.results = results;
    this.state.activeIndex = 0;
    this.state.listShown = true;
    // The count and the list paint first; the editor's marks and the first match follow,
    // so a slow line in the editor never holds back the list.
    afterPaint(() => {
      if (!current() || !this.state.open) return;
      const editor = this.editor;
      findMarkingOf(editor)?.showMatches(query);
      const first = results.at(0);
      // Unless an arrow key has already moved on to another match.
      if (first && editor && this.state.results === results && this.state.activeIndex === 0) {
        goToLine(editor, first.line_number, { keepFocus: true });
        this.input?.focus();
      }
    });
  }

  /** Asks for the pages that hold items first..last - 1, newest wish first. */
  want(first: number, last: number): void {
    const results = this.state.results;
    if (!results) return;
    this.wanted = pagesOf(first, Math.min(last, results.total), PAGE_SIZE).filter((p) => !results.pages.has(p));
    void this.fetchWanted();
  }

  private async fetchWanted(): Promise<void> {
    if (this.fetching) return;
    this.fetching = true;
    try {
      for (;;) {
        const results = this.state.results;
        const page = this.wanted.shift();
        if (!results || page === undefined) return;
        if (results.pages.has(page)) continue;
        let reply: SearchResult;
        try {
          reply = await this.options.search(results.query, page * PAGE_SIZE, PAGE_SIZE);
        } catch (error) {
          if (this.state.results === results) console.error('Search error:', error);
          return;
        }
        if (this.state.results !== results || !Array.isArray(reply?.matches)) continue;
        results.pages.set(page, reply.matches);
        this.state.version++;
        this.onPage?.(page);
      }
    } finally {
      this.fetching = false;
    }
  }

  /** Called after a page arrives (the pending jump waits for it). */
  private onPage: ((page: number) => void) | null = null;

  moveActiveResult(step: number): void {
    const results = this.state.results;
    if (!results || results.total === 0) return;
    const n = results.total;
    this.state.activeIndex = (((this.state.activeIndex + step) % n) + n) % n;
    this.jumpToActiveResult(true);
  }

  /** Jumps to the active match; one not yet received is jumped to when its page arrives. */
  jumpToActiveResult(keepFocus = false): void {
    const results = this.state.results;
    if (!results || results.total === 0) return;
    const index = this.state.activeIndex;
    const match = results.at(index);
    if (match) {
      this.jumpTo(match.line_number, keepFocus);
      return;
    }
    this.onPage = () => {
      if (this.state.results !== results || this.state.activeIndex !== index) return;
      const arrived = results.at(index);
      if (!arrived) return;
      this.onPage = null;
      this.jumpTo(arrived.line_number, keepFocus);
    };
    this.want(index, index + 1);
  }

  /** Puts the caret at the start of the line, centred, and marks it for a moment. */
  jumpTo(line: number, keepFocus = false): void {
    const editor = this.editor;
    if (!editor) return;
    if (keepFocus) {
      goToLine(editor, line, { keepFocus });
      this.input?.focus();
    } else {
      // A line gone meanwhile leaves the caret where it is, the keyboard back in the text.
      focusEditor(editor, { line });
    }
    findMarkingOf(editor)?.flashLine(line);
  }

  /**
   * Enter: closes the box and gives the keyboard back to the editor, at the active match's
   * line (of the last reply, also one kept from before the box was reopened), or where the
   * caret was before the search when there is none. A match whose page has not arrived yet
   * is jumped to when it does, unless the box was opened again.
   */
  enter(): void {
    const results = this.state.results;
    const index = this.state.activeIndex;
    const match = results?.at(index);
    this.hide();
    if (match) {
      this.jumpTo(match.line_number);
      return;
    }
    if (!results || results.total === 0) {
      focusEditor(this.editor, this.beforeSearch);
      return;
    }
    this.editor?.focus();
    const closed = this.latest.next();
    const start = index - (index % PAGE_SIZE);
    this.options.search(results.query, start, PAGE_SIZE).then(
      (reply) => {
        const line = reply?.matches?.[index - start]?.line_number;
        if (closed() && !this.state.open && line !== undefined) this.jumpTo(line);
      },
      (error) => console.error('Search error:', error),
    );
  }
}
