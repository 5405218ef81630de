// The note editor: CodeMirror 6 behind the small NoteEditor interface. CodeMirror renders
// only the lines in view, so typing stays instant on a note of many megabytes. The state's
// rules, the view's CR hiding, the keys, change tracking and geometry each have a module.
import { Compartment, EditorState, type Extension, type StateEffect, type Text, type Transaction } from '@codemirror/state';
import { EditorView, type ViewUpdate } from '@codemirror/view';
import { history, isolateHistory } from '@codemirror/commands';
import type { TextChange } from '../bridge/protocol';
import { changeTracker, joinLines, type ChangeTracking } from './changeTracking';
import { majorityLineBreak, wholeCharacters } from './characters';
import { adoptEditorStyles } from './editorStyles';
import { findMarks, type FindMarking } from './findMarks';
import { hideLineEndCRs } from './hiddenCR';
import { noteKeymaps } from './keymaps';
import { pageStructure, TASK_TOGGLE_EVENT, type PageStructure } from './structure';
import { RestingCaret } from './restingCaret';
import type { EditorEventType, LineChange, LineChangeListener, NoteEditor } from './types';
import { lineScroll, lineStart, measuredVisibleLines } from './viewGeometry';
import { rowHeightFor } from './geometry';

/** How the note is shown: the user's text size, font, wrapping and spell checking. */
export interface EditorLook {
  /** Percent of the normal font size and row height. */
  textScale: number;
  fontFamily: string;
  wrap: boolean;
  spellCheck: boolean;
}

const GENERIC_FAMILIES = new Set(['monospace', 'serif', 'sans-serif', 'cursive', 'fantasy', 'system-ui', 'ui-monospace']);

/** The CSS font-family for a family name: quoted, with monospace behind it. */
export function fontFamilyValue(family: string): string {
  const name = family.trim();
  if (GENERIC_FAMILIES.has(name.toLowerCase())) return name.toLowerCase();
  return `"${name.replace(/["\\]/g, '\\$&')}", monospace`;
}

/** The CSS font size that goes with a text size: 13.3333px at 100 %. */
export function fontSizeFor(textScale: number): string {
  return `${((13.3333 * textScale) / 100).toFixed(4)}px`;
}

/** The parts of the look that are CodeMirror's: wrapping and spell checking. */
function lookExtension(look: EditorLook): Extension {
  return [
    look.wrap ? EditorView.lineWrapping : [],
    EditorView.contentAttributes.of({ spellcheck: look.spellCheck ? 'true' : 'false' }),
  ];
}

export interface MountedNoteEditor extends NoteEditor, ChangeTracking, FindMarking {
  /**
   * Shows a freshly loaded note in one step: no undo step, caret at the start. Ends with a
   * synthetic input event. `name`: the name under which the host keeps this very text (it
   * was read under that name), so that the first save can send only its changes.
   */
  load(text: string, name?: string): void;
  /** Shows the note at another text size, font, wrapping or spell checking; the lines in view stay. */
  setLook(look: EditorLook): void;
  /** The user is away: the caret is drawn still and the page keeps no selection (see RestingCaret). */
  restCaret(): void;
  /** Links and task boxes in the text. */
  readonly pageStructure: PageStructure;
  onLineChanges(listener: LineChangeListener): void;
  /** The user is back: the page's own caret returns. */
  wakeCaret(): void;
  destroy(): void;
}

const editors = new WeakMap<Element, MountedNoteEditor>();

/** The NoteEditor whose root is this element, if any. */
export function noteEditorOf(element: Element | null | undefined): MountedNoteEditor | null {
  return (element && editors.get(element)) || null;
}

// Edits that CodeMirror makes itself instead of letting the browser edit the page; the
// browser fires no input event for them, so the editor sends one.
const SELF_HANDLED_EDITS = ['undo', 'redo', 'input.paste', 'input.drop', 'input.newline', 'move.drop', 'delete', TASK_TOGGLE_EVENT];

function extensions(onUpdate: (update: ViewUpdate) => void, lineBreak: () => string, extra: Extension): Extension[] {
  return [
    extra,
    wholeCharacters,
    hideLineEndCRs,
    history(),
    ...noteKeymaps(lineBreak),
    EditorView.editorAttributes.of({ class: 'editor' }),
    EditorView.contentAttributes.of({
      autocorrect: 'off',
      autocapitalize: 'off',
      translate: 'no',
      // What screen readers call the editor.
      'aria-label': 'Note',
    }),
    // Pasted and dropped text takes the note's line ends, like a typed Enter.
    EditorView.clipboardInputFilter.of((text) => text.replace(/\r?\n/g, lineBreak())),
    EditorView.updateListener.of(onUpdate),
  ];
}

/** An update's changes in lines, each counted in the text the ones before it left. */
function lineChangesOf(update: ViewUpdate): LineChange[] {
  const before = update.startState.doc;
  const after = update.state.doc;
  const out: LineChange[] = [];
  update.changes.iterChanges((fromA, toA, fromB, toB) => {
    const from = after.lineAt(fromB).number - 1;
    out.push({ from, oldTo: from + before.lineAt(toA).number - before.lineAt(fromA).number, newTo: after.lineAt(toB).number - 1 });
  });
  return out;
}

/** The 0-based lines from..to (exclusive) of the text, without their line feeds. */
function linesOfDoc(doc: Text, from: number, to: number): string[] {
  const out: string[] = [];
  for (let n = Math.max(0, from) + 1; n <= Math.min(to, doc.lines); n++) out.push(doc.line(n).text);
  return out;
}

function isSelfHandled(tr: Transaction): boolean {
  return tr.docChanged && SELF_HANDLED_EDITS.some((event) => tr.isUserEvent(event));
}

/** Creates the editor as the first child of `parent`. */
export function createNoteEditor(parent: HTMLElement): MountedNoteEditor {
  const notifyInput = () => view.dom.dispatchEvent(new Event('input', { bubbles: true }));

  // The whole text, kept only until the next edit: nothing asks for it while typing, and
  // a second copy of a note of a hundred million characters is not to be kept around.
  let cachedDoc: Text | null = null;
  let cachedText = '';
  const getText = () => {
    if (view.state.doc !== cachedDoc) {
      cachedDoc = view.state.doc;
      cachedText = joinLines(cachedDoc);
    }
    return cachedText;
  };

  const changes = changeTracker(() => view);
  let restingCaret: RestingCaret | null = null;
  const lineListeners: LineChangeListener[] = [];

  const onUpdate = (update: ViewUpdate) => {
    restingCaret?.update(update);
    if (!update.docChanged) return;
    cachedDoc = null;
    cachedText = '';
    changes.update(update);
    if (lineListeners.length) {
      const lineChanges = lineChangesOf(update);
      const doc = update.state.doc;
      for (const listener of lineListeners) listener(lineChanges, (from, to) => linesOfDoc(doc, from, to));
    }
    if (update.transactions.some(isSelfHandled)) notifyInput();
  };
  // The line end for new lines, counted once per loaded text: Enter in a CRLF note types CRLF.
  let lineBreakOfText: string | null = null;
  const lineBreak = () => (lineBreakOfText ??= majorityLineBreak(getText(), view.state.doc.lines - 1));
  const marks = findMarks(() => view);
  const structure = pageStructure(() => view);
  const look = new Compartment();
  let currentLook: EditorLook = { textScale: 100, fontFamily: 'monospace', wrap: false, spellCheck: false };
  const extra = () => [marks.extension, structure.extension, look.of(lookExtension(currentLook))];
  // Nothing can be typed until the note is in: load() replaces the whole state, so a key
  // taken before it would show and then vanish. A large note takes seconds to arrive.
  const view: EditorView = new EditorView({
    state: EditorState.create({
      extensions: [extensions(onUpdate, lineBreak, extra()), EditorView.editable.of(false), EditorState.readOnly.of(true)],
    }),
  });
  parent.prepend(view.dom);
  adoptEditorStyles(parent.ownerDocument);
  restingCaret = new RestingCaret(view);

  const rowHeight = () => rowHeightFor(currentLook.textScale);
  const { domToLines, linesToDom } = lineScroll(view, rowHeight);

  const editor: MountedNoteEditor = {
    dom: view.dom,
    getText,
    // CodeMirror's documents never change: an old one shares what later edits left alone.
    snapshot() {
      const doc = view.state.doc;
      return { toString: () => (doc === view.state.doc ? getText() : joinLines(doc)) };
    },
    getLines(from: number, to: number) {
      const doc = view.state.doc;
      const start = lineStart(doc, from);
      const end = Math.min(lineStart(doc, to), doc.length);
      return end > start ? doc.sliceString(start, end) : '';
    },
    get lineCount() {
      return view.state.doc.lines;
    },
    lineOffset: (line: number) => lineStart(view.state.doc, line),
    get textLength() {
      return view.state.doc.length;
    },
    setText(text: string) {
      lineBreakOfText = null;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
      notifyInput();
    },
    load(text: string, name?: string) {
      // A fresh state: the loaded note is not an undo step, and nothing is rebuilt line by line here.
      view.setState(EditorState.create({ doc: text, extensions: extensions(onUpdate, lineBreak, extra()) }));
      marks.reset();
      // Counted now, from the text at hand: after the first edit the whole text is no
      // longer kept, and building it again for the first Enter would stall a large note.
      lineBreakOfText = majorityLineBreak(text, view.state.doc.lines - 1);
      cachedDoc = view.state.doc;
      cachedText = text;
      changes.reset(name);
      const doc = view.state.doc;
      for (const listener of lineListeners) listener(null, (from, to) => linesOfDoc(doc, from, to));
      notifyInput();
    },
    applyEdits(edits: TextChange[]) {
      if (edits.length === 0) return;
      view.dispatch({
        changes: edits.map(([from, to, insert]) => ({ from, to, insert })),
        // Taken before the change and mapped through it: the same text stays in view.
        effects: view.scrollSnapshot(),
        annotations: isolateHistory.of('full'),
        userEvent: 'input.outside',
      });
      notifyInput();
    },
    ...changes.tracking,
    ...marks.marking,
    pageStructure: structure.structure,
    lineAt(offset: number) {
      const doc = view.state.doc;
      return doc.lineAt(Math.max(0, Math.min(Math.trunc(offset) || 0, doc.length))).number - 1;
    },
    getCaret() {
      return view.state.selection.main.from;
    },
    setCaret(offset: number) {
      // Clamped here; moved out of a character by the whole-character filter.
      const anchor = Math.max(0, Math.min(Math.trunc(offset) || 0, view.state.doc.length));
      view.dispatch({ selection: { anchor } });
    },
    get lineBreak() {
      return lineBreak();
    },
    insertAtCaret(text: string) {
      const lines = lineBreak() === '\n' ? text : text.replace(/\r?\n/g, '\r\n');
      view.dispatch(view.state.replaceSelection(lines), { scrollIntoView: true });
      notifyInput();
    },
    focus() {
      view.focus();
    },
    restCaret() {
      restingCaret?.rest();
    },
    wakeCaret() {
      restingCaret?.wake();
    },
    hasFocus() {
      return view.hasFocus;
    },
    setLook(next: EditorLook) {
      const before = currentLook;
      currentLook = { ...next };
      const reconfigure = before.wrap !== next.wrap || before.spellCheck !== next.spellCheck;
      const changed = reconfigure || before.textScale !== next.textScale || before.fontFamily !== next.fontFamily;
      // The text at the top of the view stays there, whatever the new rows measure. Taken
      // before the new size is set: read after it, the scroll offset would lay the text
      // out at once, and CodeMirror's measure would lay it out again before the paint.
      const snapshot = changed ? view.scrollSnapshot() : null;
      const style = view.dom.style;
      style.setProperty('--editor-row', `${rowHeight()}px`);
      style.setProperty('--editor-font-size', fontSizeFor(next.textScale));
      style.setProperty('--editor-font', fontFamilyValue(next.fontFamily));
      if (!snapshot) return;
      // Only wrapping and spell checking reconfigure the editor; a new size or font is measured.
      const effects: StateEffect<unknown>[] = [snapshot];
      if (reconfigure) effects.push(look.reconfigure(lookExtension(currentLook)));
      view.dispatch({ effects });
      view.requestMeasure();
    },
    get rowHeight() {
      return rowHeight();
    },
    get wraps() {
      return currentLook.wrap;
    },
    visibleLines() {
      if (!currentLook.wrap) {
        const row = rowHeight();
        const startLine = Math.max(0, Math.floor(domToLines(view.scrollDOM.scrollTop) / row + 0.5));
        return { startLine, endLine: Math.min(view.state.doc.lines, startLine + Math.floor(view.scrollDOM.clientHeight / row + 0.5)) };
      }
      return measuredVisibleLines(view);
    },
    scrollToOffset(offset: number, place: 'start' | 'center') {
      const pos = Math.max(0, Math.min(offset, view.state.doc.length));
      if (!currentLook.wrap) {
        // Every line is one row: the arithmetic is exact and takes effect at once.
        const row = rowHeight();
        const top = row * (view.state.doc.lineAt(pos).number - 1);
        editor.scrollTop = Math.max(0, place === 'start' ? top : top - view.scrollDOM.clientHeight / 2);
        return;
      }
      // Wrapped rows are known only once measured: CodeMirror places the position's row.
      view.dispatch({ effects: EditorView.scrollIntoView(pos, { y: place, yMargin: 0 }) });
    },
    get scrollTop() {
      return domToLines(view.scrollDOM.scrollTop);
    },
    set scrollTop(value: number) {
      view.scrollDOM.scrollTop = linesToDom(value);
    },
    get clientHeight() {
      return view.scrollDOM.clientHeight;
    },
    get scrollHeight() {
      return domToLines(view.scrollDOM.scrollHeight);
    },
    on(type: EditorEventType, listener: (e: Event) => void) {
      if (type === 'scroll') view.scrollDOM.addEventListener('scroll', listener);
      // Focus and blur do not bubble: catch them from the content on the way down.
      else if (type === 'focus' || type === 'blur') view.dom.addEventListener(type, listener, true);
      else view.dom.addEventListener(type, listener);
    },
    onLineChanges(listener: LineChangeListener) {
      lineListeners.push(listener);
    },
    destroy() {
      editors.delete(view.dom);
      view.destroy();
    },
  };
  editors.set(view.dom, editor);
  return editor;
}
