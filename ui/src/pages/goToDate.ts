// Go to Date: a calendar over the note's pages. It opens on the month of the caret's page
// at once; the days that have pages are marked as soon as the host has listed them. Moving
// through the days shows each day's page; Enter stays there, Escape goes back.
import { markRaw, reactive } from 'vue';
import { errorText } from '../bridge/errors';
import { focusEditor, type FocusTarget } from '../editor/geometry';
import { addDays, addMonths, dayKey, dayOf, formatDay, parseKey, parseTypedDate, type Day } from './dates';
import { pageHolding, showPage, type PageEditor } from './navigation';
import type { PageIndex, PageIndexLoader } from './pageIndex';

export interface GoToDateOptions {
  editor: () => PageEditor | null;
  loader: PageIndexLoader;
  /** Says something in the top bar for a moment. */
  notify: (text: string) => void;
  today?: () => Date;
}

export class GoToDateController {
  readonly state = reactive({
    open: false,
    selected: dayOf(new Date()) as Day,
    /** The days that have pages; null until the host has listed them. */
    days: null as { has(day: string): boolean } | null,
    /** A line under the calendar: a typed text that is no date, a day with no page before it. */
    message: '',
    /** Bumped each time the box opens, so the view can take the keyboard. */
    opened: 0,
  });
  private before: FocusTarget | undefined;

  constructor(private readonly options: GoToDateOptions) {}

  private get editor(): PageEditor | null {
    return this.options.editor();
  }

  private today(): Day {
    return dayOf(this.options.today?.() ?? new Date());
  }

  /** Opens on the caret's page's day (today when the caret is on no page). */
  async show(): Promise<void> {
    const editor = this.editor;
    if (!editor) return;
    if (!this.state.open) this.before = { caret: editor.getCaret(), scrollTop: editor.scrollTop };
    this.state.message = '';
    const current = this.options.loader.current;
    const caretLine = editor.lineAt(editor.getCaret());
    // Read from the lines above the caret: the box opens before the host is asked anything.
    const page = await pageHolding(editor, caretLine, null);
    const date = page?.date ?? current?.pageAtLine(caretLine + 1)?.date;
    this.state.selected = date ? parseKey(date) : this.today();
    this.state.days = current ? markRaw(current.firstOfDay) : null;
    this.state.open = true;
    this.state.opened++;
    if (!current) void this.mark();
  }

  /** The host's list of pages; null, and a word under the calendar, when it cannot be had. */
  private async index(): Promise<PageIndex | null> {
    try {
      return await this.options.loader.load();
    } catch (error) {
      this.state.message = `The pages could not be listed: ${errorText(error)}`;
      return null;
    }
  }

  private async mark(): Promise<void> {
    const index = await this.index();
    if (index && this.state.open) this.state.days = markRaw(index.firstOfDay);
  }

  /** Arrows: a day or a week; PageUp and PageDown: a month. The view shows the day's page, if it has one. */
  moveDays(n: number): void {
    this.select(addDays(this.state.selected, n));
  }

  moveMonths(n: number): void {
    this.select(addMonths(this.state.selected, n));
  }

  select(day: Day): void {
    this.state.selected = day;
    this.state.message = '';
    const page = this.options.loader.current?.firstOfDay.get(dayKey(day));
    const editor = this.editor;
    if (page && editor) showPage(editor, page.line, { keepFocus: true });
  }

  /** Enter: the typed date when there is one, else the chosen day. */
  async enter(typed: string): Promise<void> {
    if (typed.trim()) {
      const day = parseTypedDate(typed, this.today());
      if (!day) {
        this.state.message = `"${typed.trim()}" is not a date`;
        return;
      }
      this.state.selected = day;
    }
    await this.go(this.state.selected);
  }

  /**
   * Goes to the day's first page and closes; a day without a page goes to the nearest
   * earlier day's and says so. With no page on or before the day, the box stays open.
   */
  async go(day: Day): Promise<void> {
    this.state.selected = day;
    const index = await this.index();
    if (!index || !this.state.open) return;
    const found = index.pageFor(dayKey(day));
    if (!found) {
      this.state.message = `No page on or before ${formatDay(day)}`;
      return;
    }
    this.state.open = false;
    const editor = this.editor;
    if (editor) showPage(editor, found.page.line);
    // For the benchmark: the chosen day's page is about to be painted.
    requestAnimationFrame(() => performance.mark('zent:go-page-shown'));
    if (!found.exact) this.options.notify(`No page on ${formatDay(day)}: went to ${formatDay(parseKey(found.page.date))}`);
  }

  /** Escape: closes; the caret and the view go back to where they were. */
  cancel(): void {
    if (!this.state.open) return;
    this.state.open = false;
    focusEditor(this.editor, this.before);
  }
}
