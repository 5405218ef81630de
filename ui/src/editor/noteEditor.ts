// The note editor: CodeMirror 6 behind the small NoteEditor interface. CodeMirror renders
// only the lines in view, so typing stays instant on a note of many megabytes.
import { ChangeSet, EditorState, type Extension, type Text, type Transaction } from '@codemirror/state';
import { EditorView, keymap, type ViewUpdate } from '@codemirror/view';
import { history, historyKeymap, standardKeymap } from '@codemirror/commands';
import { LINE_HEIGHT } from './geometry';
import type { TextChange } from '../bridge/commands';
import type { EditorEventType, NoteEditor } from './types';

export type { TextChange };

/** Lets a caller send only what changed since it last looked, e.g. the autosave. */
export interface ChangeTracking {
  /** Marks the current text. Only the latest mark is followed. */
  markText(): object;
  /**
   * The edits that turn the marked text into the current one, ascending and apart; null
   * when the mark is not the latest, the note was replaced by a load since, or an edit
   * boundary falls between the halves of a surrogate pair (then UTF-8 of the pieces would
   * differ from UTF-8 of the whole).
   */
  changesSince(mark: object): TextChange[] | null;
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

export interface MountedNoteEditor extends NoteEditor, ChangeTracking {
  /** Shows a freshly loaded note in one step: no undo step, caret at the start. Ends with a synthetic input event. */
  load(text: string): void;
  destroy(): void;
}

const editors = new WeakMap<Element, MountedNoteEditor>();

/** The NoteEditor whose root is this element, if any. */
export function noteEditorOf(element: Element | null | undefined): MountedNoteEditor | null {
  return (element && editors.get(element)) || null;
}

// Edits that CodeMirror makes itself instead of letting the browser edit the page; the
// browser fires no input event for them, so the editor sends one.
const SELF_HANDLED_EDITS = ['undo', 'redo', 'input.paste', 'input.drop', 'move.drop', 'delete.cut'];

function extensions(onUpdate: (update: ViewUpdate) => void): Extension[] {
  return [
    // Only "\n" separates lines: a "\r" stays in the text, so CRLF notes are saved unchanged.
    EditorState.lineSeparator.of('\n'),
    history(),
    keymap.of(historyKeymap),
    keymap.of(navigationKeymap),
    EditorView.editorAttributes.of({ class: 'editor' }),
    EditorView.contentAttributes.of({
      spellcheck: 'false',
      autocorrect: 'off',
      autocapitalize: 'off',
      translate: 'no',
    }),
    EditorView.updateListener.of(onUpdate),
  ];
}

// Only lines near the view exist in the page, so the browser's own caret movement stops
// at their edge: Ctrl+End, Page Down and friends must be CodeMirror's. Editing keys stay
// the browser's, so that they arrive as real input.
const navigationKeymap = standardKeymap.filter(
  (binding) => binding.key === 'Mod-a' || /Arrow|Page|Home|End/.test(binding.key ?? binding.mac ?? ''),
);

function isSelfHandled(tr: Transaction): boolean {
  return tr.docChanged && SELF_HANDLED_EDITS.some((event) => tr.isUserEvent(event));
}

function joinLines(doc: Text): string {
  // About twice as fast as Text.toString on a large note.
  return doc.toJSON().join('\n');
}

/** The text after the changes, built from the text before them: cheap for a small edit of a large note. */
export function applyChanges(before: string, changes: ChangeSet): string {
  let after = '';
  let pos = 0;
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    after += before.slice(pos, fromA) + joinLines(inserted);
    pos = toA;
  });
  return after + before.slice(pos);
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

  // The whole text of the current document. The autosave, the media scan and the
  // statistics all ask for it after edits; it follows each edit instead of being rebuilt
  // from megabytes of lines.
  let cachedDoc: Text | null = null;
  let cachedText = '';
  const getText = () => {
    if (view.state.doc !== cachedDoc) {
      cachedDoc = view.state.doc;
      cachedText = joinLines(cachedDoc);
    }
    return cachedText;
  };

  // The changes since the latest mark, composed edit by edit: cheap next to the text.
  let mark: object | null = null;
  let markedChanges: ChangeSet | null = null;
  let markedEnd: Text | null = null;

  const onUpdate = (update: ViewUpdate) => {
    if (!update.docChanged) return;
    if (cachedDoc === update.startState.doc) {
      cachedText = applyChanges(cachedText, update.changes);
      cachedDoc = update.state.doc;
    }
    if (markedChanges && markedEnd === update.startState.doc) {
      markedChanges = markedChanges.compose(update.changes);
      markedEnd = update.state.doc;
    } else {
      markedChanges = null;
    }
    if (update.transactions.some(isSelfHandled)) notifyInput();
  };
  const view: EditorView = new EditorView({ state: EditorState.create({ extensions: extensions(onUpdate) }) });
  parent.prepend(view.dom);
  adoptEditorStyles(parent.ownerDocument);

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
    setText(text: string) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
      notifyInput();
    },
    load(text: string) {
      // A fresh state: the loaded note is not an undo step, and nothing is rebuilt line by line here.
      view.setState(EditorState.create({ doc: text, extensions: extensions(onUpdate) }));
      cachedDoc = view.state.doc;
      cachedText = text;
      markedChanges = null;
      notifyInput();
    },
    markText() {
      mark = {};
      markedEnd = view.state.doc;
      markedChanges = ChangeSet.empty(markedEnd.length);
      return mark;
    },
    changesSince(since: object) {
      const doc = view.state.doc;
      if (since !== mark || !markedChanges || markedEnd !== doc) return null;
      const changes: TextChange[] = [];
      let splitsPair = false;
      markedChanges.iterChanges((fromA, toA, fromB, toB, inserted) => {
        if (touchesSurrogate(doc, fromB) || touchesSurrogate(doc, toB)) splitsPair = true;
        changes.push([fromA, toA, joinLines(inserted)]);
      });
      return splitsPair ? null : changes;
    },
    getCaret() {
      return view.state.selection.main.from;
    },
    setCaret(offset: number) {
      const anchor = Math.max(0, Math.min(Math.trunc(offset) || 0, view.state.doc.length));
      view.dispatch({ selection: { anchor } });
    },
    insertAtCaret(text: string) {
      view.dispatch(view.state.replaceSelection(text), { scrollIntoView: true });
      notifyInput();
    },
    focus() {
      view.focus();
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
