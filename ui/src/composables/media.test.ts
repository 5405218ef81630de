import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invokeCoded } from '../bridge';
import { useStatusStore } from '../stores/status';
import { FakeEditor } from '../test/fakeEditor';
import { deferred, hostFailure, pluginHost } from '../test/context';
import type { MediaMatch } from '../bridge/protocol';
import { useMediaDrop } from './useMediaDrop';
import { useMediaFiles } from './useMediaFiles';

vi.mock('../bridge', () => ({
  invokeCoded: vi.fn(),
  listen: vi.fn(),
  convertFileSrc: (path: string) => 'asset://localhost/' + encodeURIComponent(path),
}));
const invokeMock = vi.mocked(invokeCoded);

beforeEach(() => {
  setActivePinia(createPinia());
  invokeMock.mockReset();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('useMediaFiles', () => {
  const match = (filename: string): MediaMatch => ({ filename, position: 0, length: filename.length });

  it.each([
    { filename: '/d/ZENT/media/a.png', name: 'a.png' },
    { filename: '/d/ZENT/media/B.PNG', name: 'B.PNG' },
    { filename: '/d/ZENT/media/c.Jpg', name: 'c.Jpg' },
    { filename: '/d/ZENT/media/d.JPEG', name: 'd.JPEG' },
    { filename: '/d/ZENT/media/e.GIF', name: 'e.GIF' },
    { filename: '/d/ZENT/media/notes.txt', name: null },
    { filename: '/d/ZENT/media/f.pdf', name: null },
    { filename: '/d/ZENT/media/png', name: null },
    { filename: '/d/ZENT/media/g.png.txt', name: null },
    { filename: '/d/ZENT/media/h.webp', name: null },
  ])('$filename → $name', ({ filename, name }) => {
    const { context } = pluginHost(null);
    const files = useMediaFiles(context);
    context.emit('mediaMatches', [match(filename)]);
    expect(files.value).toEqual(name ? [{ name, path: 'asset://localhost/' + encodeURIComponent(filename) }] : []);
  });

  it('replaces the list on each scan, keeping order and repeats', () => {
    const { context } = pluginHost(null);
    const files = useMediaFiles(context);
    context.emit('mediaMatches', [match('/m/x.gif')]);
    context.emit('mediaMatches', [match('/m/b.png'), match('/m/a.txt'), match('/m/b.png'), match('/m/a.jpg')]);
    expect(files.value.map((f) => f.name)).toEqual(['b.png', 'b.png', 'a.jpg']);
  });
});

describe('useMediaDrop', () => {
  const drop = (paths: string[]) => ({ event: 'drag-drop', payload: { paths, position: { x: 1, y: 2 } } });

  it('moves the files one after another in order and types each name on its own line', async () => {
    vi.useFakeTimers();
    const replies = [deferred(), deferred(), deferred()];
    let call = 0;
    invokeMock.mockImplementation(() => replies[call++].promise);
    const editor = new FakeEditor('note\n');
    editor.setCaret(5);
    const { context } = pluginHost(editor);
    useMediaDrop(context);
    context.emit('drop', drop(['/tmp/x/one.png', '/tmp/x/two.txt', '/tmp/x/three.gif']));
    await vi.advanceTimersByTimeAsync(0);
    expect(invokeMock.mock.calls).toEqual([['move_media', { path: '/tmp/x/one.png' }]]);
    replies[0].resolve({});
    await vi.advanceTimersByTimeAsync(0);
    expect(editor.getText()).toBe('note\none.png\n');
    expect(invokeMock).toHaveBeenCalledTimes(2);
    replies[1].resolve({});
    await vi.advanceTimersByTimeAsync(0);
    replies[2].resolve({});
    await vi.advanceTimersByTimeAsync(0);
    expect(invokeMock.mock.calls.map(([, a]) => (a as { path: string }).path)).toEqual([
      '/tmp/x/one.png',
      '/tmp/x/two.txt',
      '/tmp/x/three.gif',
    ]);
    expect(editor.getText()).toBe('note\none.png\ntwo.txt\nthree.gif\n');
  });

  it('shows a failed move and still imports the files after it', async () => {
    invokeMock
      .mockResolvedValueOnce({})
      .mockRejectedValueOnce(hostFailure('exists', 'File already exists in media folder'))
      .mockResolvedValueOnce({});
    const editor = new FakeEditor('');
    const { context } = pluginHost(editor);
    useMediaDrop(context);
    context.emit('drop', drop(['/a/1.png', '/a/2.png', '/a/3.png']));
    await vi.waitFor(() => expect(invokeMock).toHaveBeenCalledTimes(3));
    await vi.waitFor(() => expect(editor.getText()).toBe('1.png\n3.png\n'));
    expect(useStatusStore().error).toBe('File already exists in media folder');
  });
});
