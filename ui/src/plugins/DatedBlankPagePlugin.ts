import type { NoteEditor } from '../editor/types';
import { rowHeightOf } from '../editor/geometry';
import { useStatusStore } from '../stores/status';
import { debouncePerform } from './debounce';
import { formatDate, formatTime } from './formats';
import { onMenuChoice } from './menu';
import type { MenuItemConfig, Plugin, PluginContext } from './types';

/** The dated page's text up to the caret's line, and the line feeds that fill the view after it. */
export function datedPageText(now: Date, visibleLineCount: number): { head: string; tail: string } {
  const head = '\n'.repeat(10) + '\n' + formatDate(now) + ' '.repeat(10) + formatTime(now) + '\n' + '_'.repeat(80) + '\n\n';
  return { head, tail: '\n'.repeat(Math.max(0, visibleLineCount - 4)) };
}

/** Appends a new dated page at the end of the note and puts the caret on it. */
export class DatedBlankPagePlugin implements Plugin {
  name = 'Dated Blank Page';
  description = 'Creates a new dated page with divider';
  menuItem: MenuItemConfig = { id: 'new_dated_page', title: 'New Dated Page', shortcut: 'CmdOrCtrl+K', submenu: 'Edit' };
  readonly debouncedPerform = debouncePerform(this);

  async initialize(context: PluginContext): Promise<void> {
    await onMenuChoice(this.menuItem.id, () => this.debouncedPerform(context));
  }

  visibleLineCount(context: PluginContext): number {
    return context.editor ? Math.floor(context.editor.clientHeight / rowHeightOf(context.editor)) : 0;
  }

  formatDate(date: Date): string {
    return formatDate(date);
  }

  formatTime(date: Date): string {
    return formatTime(date);
  }

  perform(context: PluginContext): void {
    const editor: NoteEditor | null = context.editor;
    if (!editor) return;
    const t0 = performance.now();
    const { head, tail } = datedPageText(new Date(), this.visibleLineCount(context));
    const oldLength = editor.textLength;
    // The page's line feeds are written as the note's own line ends.
    const target = oldLength + head.replaceAll('\n', editor.lineBreak).length;
    // Appending at the end gives the same text as rewriting it whole, without
    // re-laying out a note of many megabytes, and undo takes back just the page.
    editor.setCaret(oldLength);
    editor.insertAtCaret(head + tail);
    editor.scrollTop = editor.scrollHeight;
    editor.setCaret(target);
    useStatusStore().updateStat('blank-page', performance.now() - t0);
  }
}
