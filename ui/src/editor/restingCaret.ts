// The caret at rest. WebKit redraws the window on every display frame for as long as an
// editable element holds a caret, blinking or not: a few percent of a core for a window
// nobody touches. Once the host says the user is away ("caret-rest"), the caret is drawn
// as a still line exactly where the page's caret was, and the page keeps no selection.
// The next key, click or host input ("caret-wake") gives the page its caret back first,
// so typing goes on where it left off.
import type { EditorView, ViewUpdate } from '@codemirror/view';

interface CaretBox {
  left: number;
  top: number;
  height: number;
  color: string;
}

export class RestingCaret {
  private resting = false;
  private drawn: HTMLElement | null = null;

  constructor(private readonly view: EditorView) {
    const wake = () => this.wake();
    // Caught on the way down, before the editor acts on the key or click.
    for (const type of ['keydown', 'mousedown', 'compositionstart']) view.dom.addEventListener(type, wake, true);
  }

  /** The user is away: the caret rests now, or as soon as the editor holds one. */
  rest(): void {
    this.resting = true;
    this.schedule();
  }

  /** The user is back: the page's own caret returns. */
  wake(): void {
    this.resting = false;
    this.lift();
  }

  /** After each update of the editor: a resting caret follows the text and the focus. */
  update(update: ViewUpdate): void {
    if (!this.resting) return;
    if (update.docChanged || update.selectionSet || update.viewportChanged || update.geometryChanged || update.focusChanged) {
      this.lift();
      this.schedule();
    }
  }

  private lift(): void {
    if (!this.drawn) return;
    this.drawn.remove();
    this.drawn = null;
    const { view } = this;
    const page = view.contentDOM.ownerDocument.getSelection();
    if (!view.hasFocus || !page || page.rangeCount > 0) return;
    // Placed here rather than left to the editor, which may not have noticed yet that the
    // page lost its selection.
    const { node, offset } = view.domAtPos(view.state.selection.main.head);
    page.collapse(node, offset);
  }

  private schedule(): void {
    this.view.requestMeasure({ key: this, read: () => this.caretBox(), write: (box) => this.draw(box) });
  }

  /** Where the page draws its caret, in the scroller's content; null when there is nothing to rest. */
  private caretBox(): CaretBox | null {
    const { view } = this;
    const { selection } = view.state;
    if (!this.resting || this.drawn || !view.hasFocus || selection.ranges.length !== 1 || !selection.main.empty) return null;
    const page = view.contentDOM.ownerDocument.getSelection();
    if (!page || page.rangeCount !== 1 || !page.isCollapsed) return null;
    const range = page.getRangeAt(0);
    if (!view.contentDOM.contains(range.startContainer)) return null;
    let rect: { left: number; top: number; bottom: number } | null = range.getClientRects()[0] ?? null;
    // An empty line has no text to measure the caret by: the editor knows where it goes.
    if (!rect || rect.bottom <= rect.top) rect = view.coordsAtPos(selection.main.head);
    if (!rect || rect.bottom <= rect.top) return null;
    const scroller = view.scrollDOM.getBoundingClientRect();
    const style = getComputedStyle(view.contentDOM);
    return {
      left: rect.left - scroller.left + view.scrollDOM.scrollLeft,
      top: rect.top - scroller.top + view.scrollDOM.scrollTop,
      height: rect.bottom - rect.top,
      color: style.caretColor && style.caretColor !== 'auto' ? style.caretColor : style.color,
    };
  }

  private draw(box: CaretBox | null): void {
    if (!box || !this.resting || this.drawn) return;
    const caret = this.view.dom.ownerDocument.createElement('div');
    caret.className = 'cm-resting-caret';
    caret.setAttribute('aria-hidden', 'true');
    Object.assign(caret.style, {
      position: 'absolute',
      left: `${box.left}px`,
      top: `${box.top}px`,
      width: '1px',
      height: `${box.height}px`,
      background: box.color,
      pointerEvents: 'none',
    });
    this.view.scrollDOM.appendChild(caret);
    this.drawn = caret;
    this.view.contentDOM.ownerDocument.getSelection()?.removeAllRanges();
  }
}
