// While the note scrolls, a small label names the day of the page in view, and fades once
// scrolling stops: a sense of where you are, with the scroll bar hidden.
import { rowHeightOf } from '../editor/geometry';
import type { NoteEditor } from '../editor/types';
import { formatDay, parseKey } from './dates';
import { nearestPage } from './headings';
import type { PageIndexLoader } from './pageIndex';

/** How long the label stays after the last scroll. */
export const LABEL_MS = 900;
/** Lines read above the view for its page, while the host's list is not loaded. */
const LABEL_BUDGET = 5_000;

export class PagePositionLabel {
  readonly element: HTMLDivElement;
  private frame = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly editor: NoteEditor,
    private readonly loader: PageIndexLoader,
  ) {
    this.element = document.createElement('div');
    this.element.className = 'page-position-label';
    this.element.setAttribute('aria-hidden', 'true');
    (editor.dom.parentElement ?? document.body).appendChild(this.element);
    editor.on('scroll', () => this.onScroll());
  }

  private onScroll(): void {
    // One look per frame, however many scroll events it brings; nothing runs once it stops.
    if (!this.frame) this.frame = requestAnimationFrame(() => this.update());
  }

  /** The date of the page at the top of the view, or '' when the view is above every page. */
  dateInView(): string {
    const top = Math.max(0, Math.floor(this.editor.scrollTop / rowHeightOf(this.editor)));
    // The index, kept in step with the text, answers at once; the lines above only without it.
    const index = this.loader.current;
    if (index) return index.pageAtLine(top + 1)?.date ?? '';
    const near = nearestPage(this.editor, Math.min(top, this.editor.lineCount - 1), -1, LABEL_BUDGET);
    if (near && near !== 'over-budget') return near.heading.date;
    return '';
  }

  private update(): void {
    this.frame = 0;
    const date = this.dateInView();
    if (!date) {
      this.element.classList.remove('page-position-shown');
      return;
    }
    this.element.textContent = formatDay(parseKey(date));
    this.element.classList.add('page-position-shown');
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.element.classList.remove('page-position-shown');
    }, LABEL_MS);
  }
}
