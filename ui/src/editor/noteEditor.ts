// The note editor: CodeMirror 6 behind the small NoteEditor interface. CodeMirror renders
// only the lines in view, so typing stays instant on a note of many megabytes. The state's
// rules, the view's CR hiding, the keys, change tracking and geometry each have a module.
import { EditorState, type Extension, type Text, type Transaction } from '@codemirror/state';
import { EditorView, type ViewUpdate } from '@codemirror/view';
import { history, isolateHistory } from '@codemirror/commands';
import type { TextChange } from '../bridge/protocol';
import { changeTracker, joinLines, type ChangeTracking } from './changeTracking';
import { majorityLineBreak, wholeCharacters } from './characters';
import { adoptEditorStyles } from './editorStyles';
import { findMarks, type FindMarking } from './findMarks';
import { hideLineEndCRs } from './hiddenCR';
import { noteKeymaps } from './keymaps';
import { RestingCaret } from './restingCaret';
import type { EditorEventType, NoteEditor } from './types';
import { lineScroll, lineStart } from './viewGeometry';

export interface MountedNoteEditor extends NoteEditor, ChangeTracking, FindMarking {
  /**
   * Shows a freshly loaded note in one step: no undo step, caret at the start. Ends with a
   * synthetic input event. `name`: the name under which the host keeps this very text (it
   * was read under that name), so that the first save can send only its changes.
   */
  load(text: string, name?: string): void;
  /** The user is away: the caret is drawn still and the page keeps no selection (see RestingCaret). */
  restCaret(): void;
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
const SELF_HANDLED_EDITS = ['undo', 'redo', 'input.paste', 'input.drop', 'input.newline', 'move.drop', 'delete'];

function extensions(onUpdate: (update: ViewUpdate) => void, lineBreak: () => string, extra: Extension): Extension[] {
  return [
    extra,
    wholeCharacters,
    hideLineEndCRs,
    history(),
    ...noteKeymaps(lineBreak),
    EditorView.editorAttributes.of({ class: 'editor' }),
    EditorView.contentAttributes.of({
      spellcheck: 'false',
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

  const onUpdate = (update: ViewUpdate) => {
    restingCaret?.update(update);
    if (!update.docChanged) return;
    cachedDoc = null;
    cachedText = '';
    changes.update(update);
    if (update.transactions.some(isSelfHandled)) notifyInput();
  };
  // The line end for new lines, counted once per loaded text: Enter in a CRLF note types CRLF.
  let lineBreakOfText: string | null = null;
  const lineBreak = () => (lineBreakOfText ??= majorityLineBreak(getText(), view.state.doc.lines - 1));
  const marks = findMarks(() => view);
  // Nothing can be typed until the note is in: load() replaces the whole state, so a key
  // taken before it would show and then vanish. A large note takes seconds to arrive.
  const view: EditorView = new EditorView({
    state: EditorState.create({
      extensions: [extensions(onUpdate, lineBreak, marks.extension), EditorView.editable.of(false), EditorState.readOnly.of(true)],
    }),
  });
  parent.prepend(view.dom);
  adoptEditorStyles(parent.ownerDocument);
  restingCaret = new RestingCaret(view);

  const { domToLines, linesToDom } = lineScroll(view);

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
      view.setState(EditorState.create({ doc: text, extensions: extensions(onUpdate, lineBreak, marks.extension) }));
      marks.reset();
      // Counted now, from the text at hand: after the first edit the whole text is no
      // longer kept, and building it again for the first Enter would stall a large note.
      lineBreakOfText = majorityLineBreak(text, view.state.doc.lines - 1);
      cachedDoc = view.state.doc;
      cachedText = text;
      changes.reset(name);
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
    destroy() {
      editors.delete(view.dom);
      view.destroy();
    },
  };
  editors.set(view.dom, editor);
  return editor;
}
