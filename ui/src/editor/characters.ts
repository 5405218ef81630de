// The note's characters as the editor keeps them: every edit and every caret lands on
// whole characters, never between the halves of a surrogate pair nor between the CR and LF
// of a line end, and only "\n" separates lines, so that a CRLF note is saved unchanged.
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
import { countLineFeeds } from './geometry';

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

/** True when the offset lies between a high surrogate and what follows, or before a low one. */
export function touchesSurrogate(doc: Text, pos: number): boolean {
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
const wholeCharacterFilter = EditorState.transactionFilter.of((tr) => {
  if (tr.docChanged) {
    const widened = wholeCharacterChanges(tr);
    if (widened) return widened;
  }
  if (!tr.docChanged && !tr.selection) return tr;
  const selection = wholeCharacterSelection(tr);
  return selection ? [tr, { selection, sequential: true }] : tr;
});

/** The state's rules: edits and carets on whole characters, and lines that end at "\n" only. */
export const wholeCharacters: Extension = [
  // Only "\n" separates lines: a "\r" stays in the text, so CRLF notes are saved unchanged.
  EditorState.lineSeparator.of('\n'),
  wholeCharacterFilter,
];
