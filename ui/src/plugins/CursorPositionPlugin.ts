import { toCharBoundary } from '../editor/characters';
import { getEditorText } from '../editor/geometry';
import type { NoteEditor } from '../editor/types';
import { useStatusStore } from '../stores/status';
import type { Plugin, PluginContext } from './types';

/** Stores the caret with every autosave of the note; puts it back at start. */
export class CursorPositionPlugin implements Plugin {
  name = 'cursor-position';
  description = 'Saves and restores cursor position';

  _editor: NoteEditor | null = null;
  _context: PluginContext | null = null;

  initialize(context: PluginContext): void {
    this._editor = context.editor;
    this._context = context;
    const status = useStatusStore();
    context.watch(
      () => status.fileLoaded,
      () => this.restoreCursorPosition(),
      { immediate: true },
    );
    // Stored along with each save of the note, never for a note that may not be written.
    context.on('autosave', () => void this.saveCursorPosition());
  }

  async saveCursorPosition(): Promise<void> {
    const editor = this._editor;
    if (!editor) return;
    const offset = editor.getCaret();
    localStorage.setItem('cursor', String(offset));
    this._context?.emit('cursorChange', offset);
  }

  restoreCursorPosition(): void {
    const editor = this._editor;
    if (!editor) return;
    const text = getEditorText(editor);
    const match = /^\d+/.exec(localStorage.getItem('cursor') ?? '');
    const stored = match ? Number(match[0]) : 0;
    // The note may have changed since the offset was stored: never half a character.
    const offset = toCharBoundary(text, stored);
    editor.setCaret(offset);
    editor.focus();
    // The caret's row at the top of the view, at any text size and with wrapped lines.
    editor.scrollToOffset(offset, 'start');
    this._context?.emit('cursorChange', offset);
  }
}
