import { scanContentForMedia } from '../bridge/commands';
import { isMissingFile } from '../bridge/errors';
import { LINE_HEIGHT, getEditorText } from '../editor/geometry';
import { useStatusStore } from '../stores/status';
import { debounce } from './DebouncedPlugin';
import type { Plugin, PluginContext } from './types';

/** Looks for media file names in the lines in view after every scroll or edit. */
export class MediaScannerPlugin implements Plugin {
  name = 'Media Scanner';
  description = 'Scans visible content for media file references';

  context: PluginContext | null = null;
  content = '';
  isScanning = false;
  lineHeightInPixels = LINE_HEIGHT;
  readonly debouncedScan = debounce(() => void this.scanViewport(), 20);

  initialize(context: PluginContext): void {
    this.context = context;
    this.content = '';
    context.editor?.on('scroll', () => this.debouncedScan());
    context.editor?.on('input', () => this.debouncedScan());
  }

  // Offsets at which lines 0, 1, 2, ... of `indexedText` begin, found as far as a scan
  // needed them. The editor hands out the same string until the text changes, so a burst
  // of scrolling over a note of many megabytes walks its lines once.
  private indexedText = '';
  private lineStarts: number[] = [0];

  /**
   * The character range of the lines in view, as getVisibleCharRange gives it, without
   * counting every line of the note on each scan.
   */
  getVisibleRange(): { startPos: number; endPos: number } {
    const editor = this.context?.editor;
    const text = this.content;
    if (!editor || text.length === 0) return { startPos: 0, endPos: 0 };
    const h = this.lineHeightInPixels;
    const startLine = Math.max(Math.floor(editor.scrollTop / h + 0.5), 0);
    const count = Math.floor(editor.clientHeight / h + 0.5);
    return { startPos: this.lineStart(text, startLine), endPos: this.lineStart(text, startLine + count) };
  }

  /** Where 0-based line k begins; the text's length plus 1 past its last line. */
  private lineStart(text: string, k: number): number {
    if (text !== this.indexedText) {
      this.indexedText = text;
      this.lineStarts = [0];
    }
    const starts = this.lineStarts;
    while (starts.length <= k) {
      const last = starts[starts.length - 1];
      if (last > text.length) break;
      const feed = text.indexOf('\n', last);
      starts.push(feed === -1 ? text.length + 1 : feed + 1);
    }
    return starts[Math.min(k, starts.length - 1)];
  }

  async scanViewport(): Promise<void> {
    const editor = this.context?.editor;
    if (!editor) return;
    this.content = getEditorText(editor);
    if (this.isScanning) return;
    this.isScanning = true;
    try {
      const { startPos, endPos } = this.getVisibleRange();
      const result = await scanContentForMedia(this.content.slice(startPos, endPos));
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
