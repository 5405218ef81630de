import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invokeCoded } from '../bridge';
import type { ScanResult } from '../bridge/protocol';
import { useStatusStore } from '../stores/status';
import { FakeEditor } from '../test/fakeEditor';
import { deferred, hostFailure, pluginHost } from '../test/context';
import { getLineStartOffset, getVisibleCharRange } from '../editor/geometry';
import { MediaScannerPlugin } from './MediaScannerPlugin';
import { HostError } from '../bridge/errors';

vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn() }));
const invokeMock = vi.mocked(invokeCoded);

const lines = Array.from({ length: 100 }, (_, i) => `line ${i}`);

function setup() {
  const editor = new FakeEditor(lines.join('\n'), 200); // 10 rows in view
  const { context } = pluginHost(editor);
  const seen: unknown[] = [];
  context.on('mediaMatches', (m) => seen.push(m));
  new MediaScannerPlugin().initialize(context);
  return { editor, seen };
}

const result = (filename: string): ScanResult => ({
  matches: [{ filename, position: 0, length: 1 }],
  scanned_range: { start: 0, end: 1 },
});

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  invokeMock.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('MediaScannerPlugin', () => {
  it('scans the lines in view once per burst of scrolling, 20 ms after the last event', async () => {
    invokeMock.mockResolvedValue(result('/m/a.png'));
    const { editor, seen } = setup();
    for (const top of [100, 200, 300, 400]) {
      editor.scrollTop = top;
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(invokeMock).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(invokeMock).toHaveBeenCalledWith('scan_content_for_media', { content: lines.slice(20, 30).join('\n') + '\n' });
    expect(seen).toEqual([result('/m/a.png').matches]);
  });

  it('drops a scan asked for while another waits for its reply', async () => {
    const first = deferred<ScanResult>();
    invokeMock.mockReturnValueOnce(first.promise).mockResolvedValue(result('/m/b.png'));
    const { editor, seen } = setup();
    editor.type('x');
    await vi.advanceTimersByTimeAsync(20);
    editor.scrollTop = 400;
    await vi.advanceTimersByTimeAsync(20);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    first.resolve(result('/m/a.png'));
    await vi.advanceTimersByTimeAsync(100);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([result('/m/a.png').matches]);
    // The next scroll scans again.
    editor.scrollTop = 600;
    await vi.advanceTimersByTimeAsync(20);
    expect(invokeMock).toHaveBeenCalledTimes(2);
  });

  it.each([
    { code: 'not_found', error: 'No such file or directory (os error 2)', shown: '', matches: [[]] },
    { code: 'os_error', error: 'Permission denied (os error 13)', shown: 'Permission denied (os error 13)', matches: [] },
  ])('on "$error" shows "$shown"', async ({ code, error, shown, matches }) => {
    invokeMock.mockRejectedValue(hostFailure(code, error));
    const { editor, seen } = setup();
    editor.scrollTop = 100;
    await vi.advanceTimersByTimeAsync(20);
    expect(useStatusStore().error).toBe(shown);
    expect(seen).toEqual(matches);
    expect(vi.mocked(console.error).mock.calls).toEqual(shown ? [['Error scanning for media:', new HostError(error, code)]] : []);
  });

  it('scans the same lines as the line geometry puts in view, also when scrolled back', () => {
    const texts = ['', 'one line', 'a\nb\n', '\n\n\n', lines.join('\n'), lines.join('\n') + '\n'];
    const views = [
      { top: 0, height: 200 },
      { top: 30, height: 200 },
      { top: 1790, height: 210 },
      { top: 400, height: 0 },
      { top: 5000, height: 200 },
      { top: 60, height: 40 },
    ];
    const plugin = new MediaScannerPlugin();
    plugin.initialize(pluginHost(new FakeEditor('', 200)).context);
    for (const text of texts) {
      for (const { top, height } of views) {
        // Scroll offsets as the editor reports them, whatever the text allows.
        const view = { getText: () => text, scrollTop: top, clientHeight: height, setCaret: () => {}, focus: () => {} };
        Object.assign(plugin.context!, { editor: view });
        const { startLine, endLine } = plugin.getVisibleLines();
        const { startPos, endPos } = getVisibleCharRange(view, text, 20);
        expect(
          text.slice(getLineStartOffset(text, startLine), getLineStartOffset(text, endLine)),
          JSON.stringify({ text: text.slice(0, 20), top, height }),
        ).toEqual(text.slice(startPos, endPos));
      }
    }
  });

  it('reads only the lines in view from the editor, never the whole text', async () => {
    invokeMock.mockResolvedValue(result('/m/a.png'));
    const { editor } = setup();
    const getText = vi.spyOn(editor, 'getText');
    editor.scrollTop = 600;
    editor.type('x');
    await vi.advanceTimersByTimeAsync(20);
    expect(invokeMock).toHaveBeenCalledWith('scan_content_for_media', { content: lines.slice(30, 40).join('\n') + '\n' });
    expect(getText).not.toHaveBeenCalled();
  });
});
