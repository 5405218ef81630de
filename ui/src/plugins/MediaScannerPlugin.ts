import { scanContentForMedia } from '../bridge/commands';
import { isMissingFile } from '../bridge/errors';
import { rowHeightOf } from '../editor/geometry';
import { useStatusStore } from '../stores/status';
import { debounce } from './debounce';
import type { Plugin, PluginContext } from './types';

/** Looks for media file names in the lines in view after every scroll or edit. */
export class MediaScannerPlugin implements Plugin {
  name = 'Media Scanner';
  description = 'Scans visible content for media file references';

  context: PluginContext | null = null;
  /** The text of the last scan: the lines that were in view. */
  content = '';
  isScanning = false;
  readonly debouncedScan = debounce(() => void this.scanViewport(), 20);

  initialize(context: PluginContext): void {
    this.context = context;
    this.content = '';
    context.editor?.on('scroll', () => this.debouncedScan());
    context.editor?.on('input', () => this.debouncedScan());
  }

  /** The 0-based lines in view, as getVisibleLineRange counts them (the last one exclusive). */
  getVisibleLines(): { startLine: number; endLine: number } {
    const editor = this.context?.editor;
    if (!editor) return { startLine: 0, endLine: 0 };
    // Wrapped lines take rows of their own: only the editor's measurements know which are in view.
    if (editor.wraps) return editor.visibleLines();
    const h = rowHeightOf(editor);
    const startLine = Math.max(Math.floor(editor.scrollTop / h + 0.5), 0);
    return { startLine, endLine: startLine + Math.floor(editor.clientHeight / h + 0.5) };
  }

  async scanViewport(): Promise<void> {
    const editor = this.context?.editor;
    if (!editor) return;
    if (this.isScanning) return;
    this.isScanning = true;
    try {
      // Only the lines in view: the note itself may be a hundred million characters.
      const { startLine, endLine } = this.getVisibleLines();
      this.content = editor.getLines(startLine, endLine);
      const result = await scanContentForMedia(this.content);
      this.context?.emit('mediaMatches', result.matches);
    } catch (error) {
      if (isMissingFile(error)) {
        // No media folder yet just means nothing was ever imported: no thumbnails, no alarm.
        this.context?.emit('mediaMatches', []);
      } else {
        console.error('Error scanning for media:', error);
        useStatusStore().setError(error);
      }
    } finally {
      this.isScanning = false;
    }
  }
}
