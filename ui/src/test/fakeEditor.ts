import type { TextChange } from '../bridge/protocol';
import { getLineStartOffset } from '../editor/geometry';
import type { EditorEventType, NoteEditor } from '../editor/types';

const LINE_HEIGHT = 20;

/**
 * A NoteEditor over a plain string, for unit tests: selection as anchor/head offsets,
 * 20 px rows, scroll offset clamped like a real scroller, and a synthetic "input"
 * after every programmatic change.
 */
export class FakeEditor implements NoteEditor {
  readonly dom: HTMLElement = document.createElement('div');
  readonly scroller: HTMLElement = document.createElement('div');
  text: string;
  anchor = 0;
  head = 0;
  focused = false;
  readonly lineBreak = '\n';
  clientHeight: number;
  private top = 0;

  constructor(text = '', clientHeight = 400) {
    this.text = text;
    this.clientHeight = clientHeight;
    this.dom.className = 'editor';
    this.dom.appendChild(this.scroller);
  }

  rowHeight = LINE_HEIGHT;
  wraps = false;
  visibleLines() {
    const startLine = Math.max(0, Math.floor(this.top / this.rowHeight + 0.5));
    return { startLine, endLine: Math.min(this.lineCount, startLine + Math.floor(this.clientHeight / this.rowHeight + 0.5)) };
  }
  scrollToOffset(offset: number, place: 'start' | 'center') {
    const top = this.rowHeight * (this.text.slice(0, offset).split('\n').length - 1);
    this.scrollTop = Math.max(0, place === 'start' ? top : top - this.clientHeight / 2);
  }

  get scrollHeight(): number {
    return Math.max(this.clientHeight, (this.text.split('\n').length) * this.rowHeight);
  }
  get scrollTop(): number {
    return this.top;
  }
  set scrollTop(value: number) {
    const top = Math.max(0, Math.min(value, this.scrollHeight - this.clientHeight));
    if (top === this.top) return;
    this.top = top;
    this.scroller.dispatchEvent(new Event('scroll'));
  }

  getText(): string {
    return this.text;
  }
  snapshot() {
    const text = this.text;
    return { toString: () => text };
  }
  getLines(from: number, to: number): string {
    return this.text.slice(getLineStartOffset(this.text, from), getLineStartOffset(this.text, to));
  }
  get lineCount(): number {
    return this.text.split('\n').length;
  }
  lineAt(offset: number): number {
    return this.text.slice(0, Math.max(0, Math.min(offset, this.text.length))).split('\n').length - 1;
  }
  lineOffset(line: number): number {
    return getLineStartOffset(this.text, line);
  }
  get textLength(): number {
    return this.text.length;
  }
  setText(text: string): void {
    this.text = text;
    this.anchor = Math.min(this.anchor, text.length);
    this.head = Math.min(this.head, text.length);
    this.input();
  }
  getCaret(): number {
    return Math.min(this.anchor, this.head);
  }
  setCaret(offset: number): void {
    this.anchor = this.head = Math.max(0, Math.min(offset, this.text.length));
  }
  /** Selects from..to (a test helper; not part of NoteEditor). */
  select(from: number, to: number): void {
    this.anchor = from;
    this.head = to;
  }
  insertAtCaret(text: string): void {
    const from = Math.min(this.anchor, this.head);
    const to = Math.max(this.anchor, this.head);
    this.text = this.text.slice(0, from) + text + this.text.slice(to);
    this.anchor = this.head = from + text.length;
    this.input();
  }
  applyEdits(edits: TextChange[]): void {
    if (edits.length === 0) return;
    const caret = this.getCaret();
    let shift = 0;
    for (const [from, to, insert] of [...edits].reverse()) {
      this.text = this.text.slice(0, from) + insert + this.text.slice(to);
      if (from < caret) shift += insert.length - (Math.min(to, caret) - from);
    }
    this.anchor = this.head = caret + shift;
    this.input();
  }
  /** Types like a user: the text at the caret, then input and key-up. */
  type(text: string): void {
    this.insertAtCaret(text);
    this.dom.dispatchEvent(new KeyboardEvent('keyup', { key: text.slice(-1) }));
  }
  focus(): void {
    this.focused = true;
  }
  hasFocus(): boolean {
    return this.focused;
  }
  on(type: EditorEventType, listener: (e: Event) => void): void {
    (type === 'scroll' ? this.scroller : this.dom).addEventListener(type, listener);
  }
  private input(): void {
    this.dom.dispatchEvent(new Event('input'));
  }
}
