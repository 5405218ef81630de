// The note editor: CodeMirror 6 behind the small NoteEditor interface. CodeMirror renders
// only the lines in view, so typing stays instant on a note of many megabytes.
import {
  ChangeSet,
  type Annotation,
  EditorSelection,
  EditorState,
  Transaction,
  type ChangeSpec,
  type Extension,
  type SelectionRange,
  type Text,
  type TransactionSpec,
} from '@codemirror/state';
import {
  Decoration,
  EditorView,
  ViewPlugin,
  keymap,
  type Command,
  type DecorationSet,
  type KeyBinding,
  type ViewUpdate,
} from '@codemirror/view';
import {
  deleteCharBackwardStrict,
  deleteCharForward,
  deleteGroupBackward,
  deleteGroupForward,
  history,
  historyKeymap,
  isolateHistory,
  standardKeymap,
} from '@codemirror/commands';
import { findMarks, type FindMarking } from './findMarks';
import { LINE_HEIGHT, countLineFeeds } from './geometry';
import { RestingCaret } from './restingCaret';
import type { TextChange } from '../bridge/protocol';
import type { EditorEventType, NoteEditor } from './types';

export type { TextChange };

/** Lets a caller send only what changed since it last looked, e.g. the autosave. */
export interface ChangeTracking {
  /**
   * Marks the current text. The latest two marks are followed: a save that failed leaves
   * the host with the text of the mark before its own.
   */
  markText(): object;
  /**
   * The edits that turn the marked text into the current one, ascending and apart; null
   * when the mark is older than the latest two, the note was replaced by a load since, or an edit
   * boundary falls between the halves of a surrogate pair (then UTF-8 of the pieces would
   * differ from UTF-8 of the whole).
   */
  changesSince(mark: object): TextChange[] | null;
  /**
   * The loaded note's mark and the name the host keeps it under (see load), while that
   * mark is still the latest; null otherwise.
   */
  loadedText(): { mark: object; name: string } | null;
}

/** The editor's change tracking, when it has one. */
export function changeTrackingOf(editor: NoteEditor): ChangeTracking | null {
  const e = editor as Partial<ChangeTracking>;
  return typeof e.markText === 'function' && typeof e.changesSince === 'function' ? (e as ChangeTracking) : null;
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

/** True when the offset lies between a high surrogate and what follows, or before a low one. */
function touchesSurrogate(doc: Text, pos: number): boolean {
  if (pos > 0 && isHighSurrogate(doc.sliceString(pos - 1, pos).charCodeAt(0))) return true;
  return pos < doc.length && isLowSurrogate(doc.sliceString(pos, pos + 1).charCodeAt(0));
}

const CR = 0x0d;
const LF = 0x0a;

/** True between the halves of a surrogate pair and between the CR and LF of a line end. */
function splitsCharacter(before: number, after: number): boolean {
  return (isHighSurrogate(before) && isLowSurrogate(after)) || (before === CR && after === LF);
}

function boundaryBefore(length: number, codeAt: (i: number) => number, offset: number): number {
  const pos = Math.max(0, Math.min(Math.trunc(offset) || 0, length));
  return pos > 0 && pos < length && splitsCharacter(codeAt(pos - 1), codeAt(pos)) ? pos - 1 : pos;
}

/**
 * The offset clamped to the text and moved back to the start of the character it falls
 * in: never between the halves of a surrogate pair, nor between the CR and LF of a line end.
 */
export function toCharBoundary(text: string, offset: number): number {
  return boundaryBefore(text.length, (i) => text.charCodeAt(i), offset);
}

function insideCharacter(doc: Text, pos: number): boolean {
  return boundaryBefore(doc.length, (i) => doc.sliceString(i, i + 1).charCodeAt(0), pos) !== pos;
}

/**
 * The line end most of the text's line ends use: CRLF only when it outnumbers a bare LF.
 * Stops once CRLF has won; a note without CRLF costs one native search.
 */
export function majorityLineBreak(text: string, lineFeeds = countLineFeeds(text)): '\n' | '\r\n' {
  const half = lineFeeds / 2;
  let crlf = 0;
  for (let i = text.indexOf('\r\n'); i !== -1 && crlf <= half; i = text.indexOf('\r\n', i + 2)) crlf++;
  return crlf > half ? '\r\n' : '\n';
}

/**
 * An edit that starts or ends inside a character, widened to take it whole: typing
 * between a CR and its LF, or a deletion of half a surrogate pair, would otherwise leave
 * a broken character in the note. Null when every edit already lands on whole characters.
 */
function wholeCharacterChanges(tr: Transaction): TransactionSpec | null {
  const doc = tr.startState.doc;
  const specs: { from: number; to: number; insert: Text }[] = [];
  let widened = false;
  tr.changes.iterChanges((fromA, toA, _fromB, _toB, insert) => {
    let from = fromA;
    let to = toA;
    if (fromA === toA) {
      if (insideCharacter(doc, fromA)) from = to = fromA - 1;
    } else {
      if (insideCharacter(doc, fromA)) from = fromA - 1;
      if (insideCharacter(doc, toA)) to = toA + 1;
    }
    widened ||= from !== fromA || to !== toA;
    specs.push({ from, to, insert });
  });
  if (!widened || specs.some((spec, i) => i > 0 && spec.from < specs[i - 1].to)) return null;
  const changes = ChangeSet.of(specs as ChangeSpec[], doc.length);
  const userEvent = tr.annotation(Transaction.userEvent);
  const annotations: Annotation<unknown>[] = [Transaction.addToHistory.of(tr.annotation(Transaction.addToHistory) !== false)];
  if (userEvent) annotations.push(Transaction.userEvent.of(userEvent));
  return {
    changes,
    selection: EditorSelection.cursor(changes.mapPos(specs[specs.length - 1].to, 1)),
    effects: tr.effects,
    annotations,
    scrollIntoView: tr.scrollIntoView,
  };
}

/**
 * The selection with every end moved out of the character it falls in, to its start;
 * null when none falls inside one. A caret stepping right from just before a CRLF goes on
 * over the whole line end instead, or it could never leave the line.
 */
function wholeCharacterSelection(tr: Transaction): EditorSelection | null {
  const doc = tr.newDoc;
  const selection = tr.newSelection;
  const stepping = !tr.docChanged && tr.isUserEvent('select') && !tr.isUserEvent('select.pointer');
  const from = tr.startState.selection.main.head;
  const outOf = (pos: number, forward: boolean) => (insideCharacter(doc, pos) ? (forward ? pos + 1 : pos - 1) : pos);
  let moved = false;
  const ranges = selection.ranges.map((range: SelectionRange) => {
    const head = outOf(range.head, stepping && from === range.head - 1);
    const anchor = range.empty ? head : outOf(range.anchor, false);
    if (anchor === range.anchor && head === range.head) return range;
    moved = true;
    return EditorSelection.range(anchor, head);
  });
  return moved ? EditorSelection.create(ranges, selection.mainIndex) : null;
}

// Edits and carets land on whole characters only. The CR of a CRLF stays an ordinary
// (invisible) character of its line, so offsets stay those of the text on disk.
const wholeCharacters = EditorState.transactionFilter.of((tr) => {
  if (tr.docChanged) {
    const widened = wholeCharacterChanges(tr);
    if (widened) return widened;
  }
  if (!tr.docChanged && !tr.selection) return tr;
  const selection = wholeCharacterSelection(tr);
  return selection ? [tr, { selection, sequential: true }] : tr;
});

// The CR of each CRLF in view is drawn as nothing. Left in the page as a character, the
// browser's own editing next to it rewrites the line around it.
const hiddenCR = Decoration.replace({});
const hideLineEndCRs = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = this.build(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged) this.decorations = this.build(update.view);
    }
    build(view: EditorView): DecorationSet {
      const { doc } = view.state;
      const ranges = [];
      for (const { from, to } of view.visibleRanges) {
        for (let pos = from; pos <= to; ) {
          const line = doc.lineAt(pos);
          if (line.number < doc.lines && line.text.endsWith('\r')) ranges.push(hiddenCR.range(line.to - 1, line.to));
          pos = line.to + 1;
        }
      }
      return Decoration.set(ranges);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

/** End of the caret's line, before the CR of a CRLF. */
function lineEndOf(state: EditorState, pos: number): number {
  const line = state.doc.lineAt(pos);
  return line.number < state.doc.lines && line.text.endsWith('\r') ? line.to - 1 : line.to;
}

function toLineEnd(extend: boolean): Command {
  return (view) => {
    const { state } = view;
    const selection = EditorSelection.create(
      state.selection.ranges.map((range) => {
        const end = lineEndOf(state, range.head);
        return extend ? EditorSelection.range(range.anchor, end) : EditorSelection.cursor(end);
      }),
      state.selection.mainIndex,
    );
    view.dispatch({ selection, scrollIntoView: true, userEvent: 'select' });
    return true;
  };
}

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
    // Only "\n" separates lines: a "\r" stays in the text, so CRLF notes are saved unchanged.
    EditorState.lineSeparator.of('\n'),
    wholeCharacters,
    hideLineEndCRs,
    history(),
    keymap.of(historyKeymap),
    keymap.of(editingKeymap(lineBreak)),
    keymap.of(navigationKeymap),
    EditorView.editorAttributes.of({ class: 'editor' }),
    EditorView.contentAttributes.of({
      spellcheck: 'false',
      autocorrect: 'off',
      autocapitalize: 'off',
      translate: 'no',
    }),
    // Pasted and dropped text takes the note's line ends, like a typed Enter.
    EditorView.clipboardInputFilter.of((text) => text.replace(/\r?\n/g, lineBreak())),
    EditorView.updateListener.of(onUpdate),
  ];
}

// The editing keys are CodeMirror commands on the text itself. Left to the browser, one
// Enter at the end of a line could come back from the page as two line breaks, or none.
// Backspace takes one character (a whole emoji), never an indentation's worth of spaces.
function editingKeymap(lineBreak: () => string): KeyBinding[] {
  const newLine: Command = (view) => {
    if (view.state.readOnly) return false;
    view.dispatch(view.state.replaceSelection(lineBreak()), { scrollIntoView: true, userEvent: 'input.newline' });
    return true;
  };
  return [
    { key: 'Enter', run: newLine, shift: newLine, preventDefault: true },
    { key: 'Backspace', run: deleteCharBackwardStrict, shift: deleteCharBackwardStrict, preventDefault: true },
    { key: 'Delete', run: deleteCharForward, preventDefault: true },
    { key: 'Mod-Backspace', run: deleteGroupBackward, preventDefault: true },
    { key: 'Mod-Delete', run: deleteGroupForward, preventDefault: true },
  ];
}

// Only lines near the view exist in the page, so the browser's own caret movement stops
// at their edge: Ctrl+End, Page Down and friends must be CodeMirror's. End stops before
// the CR of a CRLF line.
const navigationKeymap: KeyBinding[] = [
  { key: 'End', run: toLineEnd(false), shift: toLineEnd(true), preventDefault: true },
  ...standardKeymap.filter(
    (binding) => binding.key === 'Mod-a' || /Arrow|Page|Home|End/.test(binding.key ?? binding.mac ?? ''),
  ),
];

function isSelfHandled(tr: Transaction): boolean {
  return tr.docChanged && SELF_HANDLED_EDITS.some((event) => tr.isUserEvent(event));
}

function joinLines(doc: Text): string {
  // About twice as fast as Text.toString on a large note.
  return doc.toJSON().join('\n');
}

/** Where 0-based line k begins; the length plus 1 past the last line (as getLineStartOffset counts). */
function lineStart(doc: Text, k: number): number {
  if (doc.length === 0 || k <= 0) return 0;
  return k < doc.lines ? doc.line(k + 1).from : doc.length + 1;
}

// CodeMirror writes its theme into a <style> element, which the page's content security
// policy does not apply (it admits no inline style). The same rules go into a constructed
// style sheet, which the policy allows, and follow every later change of the element.
const adoptedDocuments = new WeakSet<Document>();
function adoptEditorStyles(doc: Document) {
  if (adoptedDocuments.has(doc) || typeof CSSStyleSheet !== 'function' || !('adoptedStyleSheets' in doc)) return;
  const tag = Array.from(doc.head.querySelectorAll('style')).find((s) => s.textContent?.includes('.cm-content'));
  if (!tag) return;
  adoptedDocuments.add(doc);
  const sheet = new CSSStyleSheet();
  const sync = () => sheet.replaceSync(tag.textContent ?? '');
  sync();
  doc.adoptedStyleSheets = [sheet, ...doc.adoptedStyleSheets];
  new MutationObserver(sync).observe(tag, { childList: true, characterData: true, subtree: true });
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

  // The changes since each followed mark, composed edit by edit: cheap next to the text.
  let tracked: { mark: object; changes: ChangeSet | null; end: Text }[] = [];
  let loaded: { mark: object; name: string } | null = null;
  let restingCaret: RestingCaret | null = null;

  const onUpdate = (update: ViewUpdate) => {
    restingCaret?.update(update);
    if (!update.docChanged) return;
    cachedDoc = null;
    cachedText = '';
    for (const since of tracked) {
      if (since.changes && since.end === update.startState.doc) {
        since.changes = since.changes.compose(update.changes);
        since.end = update.state.doc;
      } else {
        since.changes = null;
      }
    }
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

  // Scroll offsets are kept in line units: line n (1-based) starts at (n - 1) * 20. That
  // is exactly the element's offset while the note is shorter than CodeMirror's maximum
  // document height; beyond it CodeMirror compresses its heights and these map back.
  const domToLines = (y: number): number => {
    const doc = view.state.doc;
    if (y <= 0 || doc.length === 0) return y;
    const block = view.lineBlockAtHeight(y);
    const index = doc.lineAt(block.from).number - 1;
    if (y >= block.bottom) return (index + 1) * LINE_HEIGHT + (y - block.bottom);
    const fraction = block.height > 0 ? (y - block.top) / block.height : 0;
    return (index + fraction) * LINE_HEIGHT;
  };
  const linesToDom = (v: number): number => {
    const doc = view.state.doc;
    if (v <= 0 || doc.length === 0) return v;
    const index = Math.min(Math.floor(v / LINE_HEIGHT), doc.lines - 1);
    const block = view.lineBlockAt(doc.line(index + 1).from);
    const within = v - index * LINE_HEIGHT;
    if (within >= LINE_HEIGHT) return block.bottom + (within - LINE_HEIGHT);
    return block.top + (within / LINE_HEIGHT) * block.height;
  };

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
      tracked = [];
      loaded = name ? { mark: editor.markText(), name } : null;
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
    markText() {
      const mark = {};
      const doc = view.state.doc;
      tracked = [...tracked.slice(-1), { mark, changes: ChangeSet.empty(doc.length), end: doc }];
      return mark;
    },
    loadedText() {
      return loaded && loaded.mark === tracked.at(-1)?.mark ? loaded : null;
    },
    changesSince(since: object) {
      const doc = view.state.doc;
      const marked = tracked.find((t) => t.mark === since);
      if (!marked?.changes || marked.end !== doc) return null;
      const changes: TextChange[] = [];
      let splitsPair = false;
      marked.changes.iterChanges((fromA, toA, fromB, toB, inserted) => {
        if (touchesSurrogate(doc, fromB) || touchesSurrogate(doc, toB)) splitsPair = true;
        changes.push([fromA, toA, joinLines(inserted)]);
      });
      return splitsPair ? null : changes;
    },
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
