// The note's structure drawn over its plain text: dated headings, dividers, entry lines,
// list bullets, links and task boxes. Decoration only, and only over the lines in view:
// no byte of the text changes, every line stays one row, and a task box takes exactly the
// width of the three characters it stands for.
import { isolateHistory } from '@codemirror/commands';
import type { EditorState, Extension } from '@codemirror/state';
import {
  Decoration,
  EditorView,
  ViewPlugin,
  WidgetType,
  type DecorationSet,
  type ViewUpdate,
} from '@codemirror/view';
import { isDivider, parseEntryLine, parsePageLine } from '../pages/headings';
import type { NoteEditor } from './types';

/** Only these schemes are ever underlined or opened. */
const LINK = /(?<![\w/])(?:https?:\/\/|mailto:)[^\s<>"'`]+/gi;
const OPENABLE = /^(?:https?:\/\/|mailto:)/i;
// "- [ ] call Bob": optional indent, an optional bullet, then the box.
const TASK = /^([ \t]*)(?:[-*+] )?\[([ xX])\]/;
const BULLET = /^([ \t]*)([-*+]) /;
/** Lines longer than this are drawn plain: looking for links in them costs more than they show. */
const LONGEST_STYLED_LINE = 10_000;

/** The user event of a task toggle; the editor tells the rest of the UI of it as of typing. */
export const TASK_TOGGLE_EVENT = 'input.task';

export interface PageStructure {
  /** The http, https or mailto address at the offset, if one is there. */
  linkAt(offset: number): string | null;
  /** Ticks or clears the task box on the offset's line, as one undo step. False when the line has none. */
  toggleTask(offset: number): boolean;
  /** Called with the address of a link Ctrl+clicked in the text. */
  onOpenLink: ((url: string) => void) | null;
}

/** The editor's structure, when it has it. */
export function structureOf(editor: NoteEditor | null | undefined): PageStructure | null {
  return (editor as { pageStructure?: PageStructure } | null | undefined)?.pageStructure ?? null;
}

/** An address as written, without the punctuation that ends the sentence around it. */
function trimLink(url: string): string {
  let end = url.length;
  const count = (c: string) => url.slice(0, end).split(c).length - 1;
  while (end > 0 && /[.,;:!?'")\]}>]/.test(url[end - 1])) {
    // A closing parenthesis the address opened stays: Wikipedia's "Alien_(film)".
    if (url[end - 1] === ')' && count('(') >= count(')')) break;
    end--;
  }
  return url.slice(0, end);
}

/** Each link of the line: its start within the line and its address. */
export function linksIn(line: string): { from: number; url: string }[] {
  if (line.length > LONGEST_STYLED_LINE) return [];
  const out: { from: number; url: string }[] = [];
  for (const m of line.matchAll(LINK)) {
    const url = trimLink(m[0]);
    if (OPENABLE.test(url) && url.length > url.indexOf(':') + 1) out.push({ from: m.index, url });
  }
  return out;
}

/** The task box of the line: where its mark (the space or x) is, and whether it is ticked. */
export function taskIn(line: string): { mark: number; done: boolean } | null {
  const m = TASK.exec(line);
  if (!m) return null;
  return { mark: m[0].length - 2, done: m[2] !== ' ' };
}

class TaskBox extends WidgetType {
  constructor(readonly done: boolean) {
    super();
  }
  eq(other: TaskBox) {
    return other.done === this.done;
  }
  toDOM() {
    const box = document.createElement('span');
    box.className = this.done ? 'cm-task-box cm-task-done' : 'cm-task-box';
    box.setAttribute('role', 'checkbox');
    box.setAttribute('aria-checked', String(this.done));
    box.setAttribute('aria-label', this.done ? 'Done' : 'To do');
    const tick = document.createElement('span');
    tick.className = 'cm-task-tick';
    box.appendChild(tick);
    return box;
  }
  // Clicks reach the editor's own handler, which toggles.
  ignoreEvent() {
    return false;
  }
}

const headingLine = Decoration.line({ class: 'cm-page-heading' });
const dividerLine = Decoration.line({ class: 'cm-page-divider' });
const entryLine = Decoration.line({ class: 'cm-entry-line' });
const bulletMark = Decoration.mark({ class: 'cm-list-bullet' });
const linkMark = Decoration.mark({ class: 'cm-link' });
const taskBoxes = [false, true].map((done) => Decoration.replace({ widget: new TaskBox(done) }));

/** The benchmark's switch: with "1" under this key the text is drawn plain, to weigh the styling's cost. */
export const PLAIN_VIEW_KEY = 'zent:plain-view';

function build(view: EditorView): DecorationSet {
  const { doc } = view.state;
  if (localStorage.getItem(PLAIN_VIEW_KEY) === '1') return Decoration.none;
  const ranges = [];
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to; ) {
      const line = doc.lineAt(pos);
      pos = line.to + 1;
      const text = line.text;
      if (text.length === 0) continue;
      const first = text.charCodeAt(0);
      if (first === 95 /* _ */ && isDivider(text)) {
        const above = line.number > 1 ? doc.line(line.number - 1).text : '';
        ranges.push(dividerLine.range(line.from));
        if (parsePageLine(above)) ranges.push(headingLine.range(doc.line(line.number - 1).from));
        continue;
      }
      if (first === 45 /* - */ && parseEntryLine(text)) {
        ranges.push(entryLine.range(line.from));
        continue;
      }
      const bullet = BULLET.exec(text);
      if (bullet) ranges.push(bulletMark.range(line.from + bullet[1].length, line.from + bullet[1].length + 1));
      const task = taskIn(text);
      if (task) {
        const box = line.from + task.mark - 1;
        ranges.push(taskBoxes[task.done ? 1 : 0].range(box, box + 3));
      }
      for (const link of linksIn(text)) ranges.push(linkMark.range(line.from + link.from, line.from + link.from + link.url.length));
    }
  }
  // A heading line is found from its divider, which comes after it.
  return Decoration.set(ranges, true);
}

function toggle(view: EditorView, offset: number): boolean {
  const state: EditorState = view.state;
  if (state.readOnly) return false;
  const line = state.doc.lineAt(Math.max(0, Math.min(offset, state.doc.length)));
  const task = taskIn(line.text);
  if (!task) return false;
  const at = line.from + task.mark;
  view.dispatch({
    changes: { from: at, to: at + 1, insert: task.done ? ' ' : 'x' },
    annotations: isolateHistory.of('full'),
    userEvent: TASK_TOGGLE_EVENT,
  });
  return true;
}

function linkAt(state: EditorState, offset: number): string | null {
  const line = state.doc.lineAt(Math.max(0, Math.min(offset, state.doc.length)));
  const within = offset - line.from;
  for (const link of linksIn(line.text)) if (within >= link.from && within <= link.from + link.url.length) return link.url;
  return null;
}

/** The extension and the operations over one view. */
export function pageStructure(getView: () => EditorView) {
  const structure: PageStructure = {
    linkAt: (offset) => linkAt(getView().state, offset),
    toggleTask: (offset) => toggle(getView(), offset),
    onOpenLink: null,
  };
  const decorations = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view);
      }
      update(update: ViewUpdate) {
        if (update.docChanged || update.viewportChanged) this.decorations = build(update.view);
      }
    },
    { decorations: (plugin) => plugin.decorations },
  );
  const clicks = EditorView.domEventHandlers({
    mousedown(event, view) {
      if (event.button !== 0) return false;
      const target = event.target as HTMLElement | null;
      const box = target?.closest?.('.cm-task-box');
      if (box) {
        const pos = view.posAtDOM(box);
        event.preventDefault();
        return toggle(view, pos);
      }
      if (!(event.ctrlKey || event.metaKey)) return false;
      const pos = view.posAtCoords({ x: event.clientX, y: event.clientY }, false);
      const url = linkAt(view.state, pos);
      if (!url || !OPENABLE.test(url)) return false;
      event.preventDefault();
      structure.onOpenLink?.(url);
      return true;
    },
  });
  const extension: Extension = [decorations, clicks];
  return { extension, structure };
}

/** Whether the address may be opened: http, https and mailto only. */
export function isOpenable(url: string): boolean {
  return OPENABLE.test(url);
}
