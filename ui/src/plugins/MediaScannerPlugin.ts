import { invoke } from '../bridge';
import type { ScanResult } from '../composables/media';
import { getEditorText, getVisibleCharRange } from '../editor/geometry';
import { useStatusStore } from '../stores/status';
import { debounce } from './DebouncedPlugin';
import type { Plugin, PluginContext } from './types';

const MISSING = 'No such file or directory';

/** Looks for media file names in the lines in view after every scroll or edit. */
export class MediaScannerPlugin implements Plugin {
  name = 'Media Scanner';
  description = 'Scans visible content for media file references';

  context: PluginContext | null = null;
  content = '';
  isScanning = false;
  lineHeightInPixels = 20;
  readonly debouncedScan = debounce(() => void this.scanViewport(), 20);

  initialize(context: PluginContext): void {
    this.context = context;
    this.content = '';
    context.editor?.on('scroll', () => this.debouncedScan());
    context.editor?.on('input', () => this.debouncedScan());
  }

  getVisibleRange(): { startPos: number; endPos: number } {
    return getVisibleCharRange(this.context?.editor ?? null, this.content, this.lineHeightInPixels);
  }

  async scanViewport(): Promise<void> {
    const editor = this.context?.editor;
    if (!editor) return;
    this.content = getEditorText(editor);
    if (this.isScanning) return;
    this.isScanning = true;
    try {
      const { startPos, endPos } = this.getVisibleRange();
      const result = await invoke<ScanResult>('scan_content_for_media', {
        content: this.content.slice(startPos, endPos),
      });
      this.context?.emit('mediaMatches', result.matches);
    } catch (error) {
      if (typeof error === 'string' && error.startsWith(MISSING)) {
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
