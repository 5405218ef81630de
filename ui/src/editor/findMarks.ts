// Marks for the find box in the text: every occurrence of the query among the lines in
// view, and the line a jump landed on, for a moment.
import { Compartment, StateEffect, StateField, type Extension } from '@codemirror/state';
import { Decoration, EditorView, MatchDecorator, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { queryPattern } from '../find/highlight';
import type { NoteEditor } from './types';

/** How long a jumped-to line stays marked. */
export const FLASH_MS = 1200;

export interface FindMarking {
  /** Highlights the query's occurrences in the lines in view; null or blank removes them. */
  showMatches(query: string | null): void;
  /** Marks the 1-based line for a moment. */
  flashLine(line: number): void;
}

/** The editor's find marks, when it has them. */
export function findMarkingOf(editor: NoteEditor | null | undefined): FindMarking | null {
  const e = editor as Partial<FindMarking> | null | undefined;
  return e && typeof e.showMatches === 'function' && typeof e.flashLine === 'function' ? (e as FindMarking) : null;
}

const matchMark = Decoration.mark({ class: 'cm-find-match' });
const flashMark = Decoration.line({ class: 'cm-find-jumped' });

// MatchDecorator looks only at the visible ranges and follows scrolling and edits.
function matchHighlighter(query: string): Extension {
  const decorator = new MatchDecorator({ regexp: queryPattern(query), decoration: matchMark, maxLength: 10_000 });
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = decorator.createDeco(view);
      }
      update(update: ViewUpdate) {
        this.decorations = decorator.updateDeco(update, this.decorations);
      }
    },
    { decorations: (v) => v.decorations },
  );
}

const setFlash = StateEffect.define<number | null>();
const flashField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, tr) {
    let next = marks.map(tr.changes);
    for (const effect of tr.effects) {
      if (!effect.is(setFlash)) continue;
      const n = effect.value;
      next = n !== null && n >= 1 && n <= tr.state.doc.lines ? Decoration.set([flashMark.range(tr.state.doc.line(n).from)]) : Decoration.none;
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

/** The extensions and the two operations over one view. */
export function findMarks(getView: () => EditorView) {
  const matches = new Compartment();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let query: string | null = null;
  const extension: Extension = [matches.of([]), flashField];
  const marking: FindMarking = {
    showMatches(next) {
      const wanted = next && next.trim() ? next : null;
      if (wanted === query) return;
      query = wanted;
      getView().dispatch({ effects: matches.reconfigure(wanted ? matchHighlighter(wanted) : []) });
    },
    flashLine(line) {
      if (timer !== undefined) clearTimeout(timer);
      getView().dispatch({ effects: setFlash.of(line) });
      timer = setTimeout(() => {
        timer = undefined;
        getView().dispatch({ effects: setFlash.of(null) });
      }, FLASH_MS);
    },
  };
  // A loaded note starts from a fresh state: the marks start again with it.
  const reset = () => {
    query = null;
  };
  return { extension, marking, reset };
}
