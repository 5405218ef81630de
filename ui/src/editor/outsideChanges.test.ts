import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invokeCoded, listen } from '../bridge';
import type { ConflictCopies, FileChanged, HostEvent, TextChange } from '../bridge/protocol';
import { useStatusStore } from '../stores/status';
import { applyChanges as applied } from '../test/changes';
import { FakeEditor } from '../test/fakeEditor';
import { CHANGED_ON_DISK, deferred, FILE_NOT_FOUND, hostFailure, STALE_BASE } from '../test/context';
import { Autosave } from './autosave';
import { HostText } from './hostText';
import { createNoteEditor, type MountedNoteEditor } from './noteEditor';
import {
  COPY_GRACE_MS,
  COPY_KEEP_MS,
  COPY_MERGED_TEXT,
  NOTICE_MS,
  MERGED_TEXT,
  OutsideChanges,
  deletedText,
  noteInStep,
} from './outsideChanges';

vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn() }));

// The host, played by a table of replies and a record of calls.
type Reply = (args: Record<string, unknown>) => unknown;
let replies: Record<string, Reply>;
let calls: [string, Record<string, unknown>][];
let fileChanged: (payload: FileChanged) => void;
let copiesChanged: (payload: ConflictCopies) => void;

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  replies = {};
  calls = [];
  vi.mocked(invokeCoded).mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const reply = replies[cmd];
    return reply ? reply(args) : { message: 'ok' };
  });
  vi.mocked(listen).mockImplementation(async (event, handler) => {
    const deliver = (payload: unknown) => (handler as (e: HostEvent) => void)({ event, payload });
    if (event === 'file-changed') fileChanged = deliver;
    else copiesChanged = deliver;
    return () => {};
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// The save of the outside-changes follower set up last, as the app's autosave calls it.
let outsideSave: () => Promise<string>;

const called = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, args]) => args);

/** The app saves on input after the action that set it off has finished; so does this. */
async function setup(text: string, { saveOnInput = true } = {}) {
  const status = useStatusStore();
  status.setNotesWritable(true);
  status.setNoteIdentity('v1');
  const editor = new FakeEditor(text);
  const autosave = new Autosave(editor, new HostText(editor), { followed: true });
  const outside = new OutsideChanges(editor, autosave);
  if (saveOnInput) editor.on('input', () => void Promise.resolve().then(() => outside.save()));
  await outside.start();
  outsideSave = () => outside.save();
  return { status, editor, autosave };
}

/** merge_file answers these edits as the merge, from version v2 on disk. */
function diskAnswers(changes: TextChange[], conflicts = 0) {
  replies.merge_file = () => ({ changes, conflicts, identity: 'v2' });
}

describe('outside changes', () => {
  it('starts the watch of the note and ignores a version it already holds', async () => {
    const { status } = await setup('a\n');
    expect(called('watch_file')).toEqual([{ filename: 'notes.txt' }]);
    fileChanged({ filename: 'notes.txt', identity: 'v1' });
    fileChanged({ filename: 'other.txt', identity: 'v9' });
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')).toEqual([]);
    expect(status.notice).toBe('');
  });

  it('with nothing unsaved, follows the disk without saving and without a message', async () => {
    const { status, editor } = await setup('a\n');
    editor.setCaret(1);
    diskAnswers([[2, 2, 'appended\n']]);
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')).toEqual([{ filename: 'notes.txt', ours: 'a\n', revision: expect.any(String) }]);
    expect(editor.getText()).toBe('a\nappended\n');
    expect(editor.getCaret()).toBe(1);
    expect(status.noteIdentity).toBe('v2');
    expect(called('update_file')).toEqual([]);
    expect(status.notice).toBe('');
  });

  it.each([
    { conflicts: 0, notice: MERGED_TEXT, banner: 0 },
    { conflicts: 2, notice: '', banner: 2 },
  ])('with unsaved edits, merges against the last saved text and saves at once ($conflicts conflicts)', async ({ conflicts, notice, banner }) => {
    const { status, editor, autosave } = await setup('a\n', { saveOnInput: false });
    editor.type('X');
    expect(autosave.hasUnsavedEdits()).toBe(true);
    diskAnswers([[3, 3, 'theirs\n']], conflicts);
    replies.update_file = () => ({ message: 'ok', identity: 'v3' });
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')).toEqual([{ filename: 'notes.txt', ours: 'Xa\n', base: 'a\n', revision: expect.any(String) }]);
    expect(editor.getText()).toBe('Xa\ntheirs\n');
    expect(called('update_file').at(-1)).toMatchObject({ content: 'Xa\ntheirs\n', identity: 'v2' });
    expect(status.noteIdentity).toBe('v3');
    expect(status.notice).toBe(notice);
    expect(status.conflicts).toBe(banner);
    await vi.advanceTimersByTimeAsync(4000);
    expect(status.notice).toBe('');
  });

  it('a save refused because the note changed on disk shows no failure: the change is merged in and saved', async () => {
    const { status, editor } = await setup('a\n');
    let refusals = 1;
    replies.update_file = () => {
      if (refusals-- > 0) throw CHANGED_ON_DISK;
      return { message: 'ok', identity: 'v3' };
    };
    diskAnswers([[0, 0, 'top\n']]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    editor.type('X');
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')).toEqual([{ filename: 'notes.txt', ours: 'Xa\n', base: 'a\n', revision: expect.any(String) }]);
    expect(editor.getText()).toBe('top\nXa\n');
    expect(called('update_file').map((a) => [a.content, a.identity])).toEqual([
      ['Xa\n', 'v1'],
      ['top\nXa\n', 'v2'],
    ]);
    expect(status.error).toBe('');
    expect(status.saveStatus).toBe('');
    expect(status.notice).toBe(MERGED_TEXT);
  });

  it('a waiting save refused because the note changed on disk takes the change in once, however many asked for it', async () => {
    const { editor } = await setup('a\n', { saveOnInput: false });
    const first = deferred();
    const answers: Array<() => unknown> = [
      () => first.promise,
      () => {
        throw CHANGED_ON_DISK;
      },
    ];
    replies.update_file = () => (answers.shift() ?? (() => ({ message: 'ok', identity: 'v3' })))();
    diskAnswers([[0, 0, 'top\n']]);
    editor.type('X');
    const sent = outsideSave();
    editor.type('Y');
    const waiting = [outsideSave(), outsideSave()];
    first.resolve({ message: 'ok', identity: 'v1' });
    expect(await Promise.all([sent, ...waiting])).toEqual(['saved', 'changed-on-disk', 'failed']);
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')).toHaveLength(1);
    expect(editor.getText()).toBe('top\nXYa\n');
    expect(called('update_file').at(-1)).toMatchObject({ content: 'top\nXYa\n' });
  });

  it('a note deleted outside keeps the text and says so; when it comes back, it is merged', async () => {
    const { status, editor } = await setup('a\n');
    fileChanged({ filename: 'notes.txt', identity: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(status.notice).toBe(deletedText('notes.txt'));
    expect(editor.getText()).toBe('a\n');
    expect(called('merge_file')).toEqual([]);
    diskAnswers([[2, 2, 'b\n']]);
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(editor.getText()).toBe('a\nb\n');
    expect(status.notice).toBe('');
  });

  it('typing into a note deleted outside shows the deleted message alone, and the edits are merged once it is back', async () => {
    const { status, editor } = await setup('a\n');
    fileChanged({ filename: 'notes.txt', identity: null });
    replies.update_file = () => {
      throw FILE_NOT_FOUND;
    };
    editor.type('X');
    await vi.advanceTimersByTimeAsync(0);
    expect(called('update_file')).toHaveLength(1);
    expect([status.notice, status.error, status.saveStatus]).toEqual([deletedText('notes.txt'), '', '']);
    diskAnswers([[3, 3, 'b\n']]);
    replies.update_file = () => ({ message: 'ok', identity: 'v3' });
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(editor.getText()).toBe('Xa\nb\n');
    expect(called('update_file').at(-1)).toMatchObject({ content: 'Xa\nb\n', identity: 'v2' });
    expect(status.notice).toBe(MERGED_TEXT);
  });

  it('a note another device put in place of ours is merged and saved even with nothing unsaved', async () => {
    const { status, editor } = await setup('a\nmine\n');
    replies.merge_file = () => ({ changes: [[0, 0, 'theirs\n']], conflicts: 0, identity: 'v2', merged: true });
    replies.update_file = () => ({ message: 'ok', identity: 'v3' });
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(editor.getText()).toBe('theirs\na\nmine\n');
    expect(called('update_file').at(-1)).toMatchObject({ content: 'theirs\na\nmine\n', identity: 'v2' });
    expect(status.notice).toBe(COPY_MERGED_TEXT);
  });

  it('waits for a save under way before taking a change in', async () => {
    const { editor } = await setup('a\n');
    let land!: (v: unknown) => void;
    replies.update_file = () => new Promise((r) => (land = r));
    editor.type('X');
    await vi.advanceTimersByTimeAsync(0);
    diskAnswers([]);
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')).toEqual([]);
    land({ message: 'ok', identity: 'v1b' });
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')).toEqual([{ filename: 'notes.txt', ours: 'Xa\n', revision: expect.any(String) }]);
  });

  it('typing while the host merges takes the change in again against the new text', async () => {
    const { editor } = await setup('a\n');
    let answer!: () => void;
    replies.merge_file = (args) =>
      args.ours === 'a\n'
        ? new Promise((r) => (answer = () => r({ changes: [[2, 2, 'b\n']], conflicts: 0, identity: 'v2' })))
        : { changes: [[3, 3, 'b\n']], conflicts: 0, identity: 'v2' };
    replies.update_file = () => ({ message: 'ok', identity: 'v3' });
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    editor.type('X');
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file').map((a) => a.ours)).toEqual(['a\n', 'Xa\n']);
    expect(editor.getText()).toBe('Xa\nb\n');
  });

  describe('conflicting copies', () => {
    const copy = 'notes.sync-conflict-20240101-120000-ABC.txt';
    const merged = (changes: TextChange[], writtenHere = true, conflicts = 0) => ({
      waiting: false,
      changes,
      conflicts,
      identity: 'c1',
      writtenHere,
    });

    it('a copy this device wrote is merged at once, saved, then removed, with a passing notice', async () => {
      const { status, editor } = await setup('a\nb\n');
      replies.merge_conflict_copy = () => merged([[2, 2, 'from the copy\n']]);
      replies.update_file = () => ({ message: 'ok', identity: 'v2' });
      copiesChanged({ filename: 'notes.txt', copies: [copy] });
      await vi.advanceTimersByTimeAsync(0);
      expect(called('merge_conflict_copy')).toEqual([{ filename: 'notes.txt', copy, force: false, ours: 'a\nb\n' }]);
      expect(editor.getText()).toBe('a\nfrom the copy\nb\n');
      expect(status.notice).toBe(COPY_MERGED_TEXT);
      // Removed only after the merged note is saved, and once other devices had a moment
      // to fetch it whole; merged again first, which then changes nothing.
      replies.merge_conflict_copy = () => merged([]);
      await vi.advanceTimersByTimeAsync(COPY_KEEP_MS);
      expect(calls.map(([c]) => c).filter((c) => c !== 'watch_file')).toEqual([
        'merge_conflict_copy',
        'update_file',
        'merge_conflict_copy',
        'remove_conflict_copy',
      ]);
      expect(called('remove_conflict_copy')).toEqual([{ filename: 'notes.txt', copy, identity: 'c1', note: 'v2' }]);
      expect(editor.getText()).toBe('a\nfrom the copy\nb\n');
      await vi.advanceTimersByTimeAsync(NOTICE_MS);
      expect(status.notice).toBe('');
    });

    it("another device's copy is left to it for a grace period, then merged here", async () => {
      const { editor } = await setup('a\n');
      replies.merge_conflict_copy = (args) => (args.force ? merged([[2, 2, 'b\n']], false) : { waiting: true });
      replies.update_file = () => ({ message: 'ok', identity: 'v2' });
      copiesChanged({ filename: 'notes.txt', copies: [copy] });
      await vi.advanceTimersByTimeAsync(COPY_GRACE_MS - 1000);
      expect(called('merge_conflict_copy').map((a) => a.force)).toEqual([false]);
      expect(editor.getText()).toBe('a\n');
      await vi.advanceTimersByTimeAsync(1000);
      expect(called('merge_conflict_copy').map((a) => a.force)).toEqual([false, true]);
      expect(editor.getText()).toBe('a\nb\n');
      expect(called('remove_conflict_copy')).toHaveLength(1);
    });

    it('a copy that went away meanwhile (its writer merged it) is not merged here', async () => {
      await setup('a\n');
      replies.merge_conflict_copy = () => ({ waiting: true });
      copiesChanged({ filename: 'notes.txt', copies: [copy] });
      await vi.advanceTimersByTimeAsync(0);
      copiesChanged({ filename: 'notes.txt', copies: [] });
      await vi.advanceTimersByTimeAsync(COPY_GRACE_MS * 2);
      expect(called('merge_conflict_copy')).toHaveLength(1);
    });

    it('a copy stays until the note on disk is the version the merge went into', async () => {
      const { status } = await setup('a\n');
      replies.merge_conflict_copy = () => merged([]);
      replies.remove_conflict_copy = (args) => {
        if (args.note !== 'v9') throw CHANGED_ON_DISK;
        return { message: 'ok' };
      };
      copiesChanged({ filename: 'notes.txt', copies: [copy] });
      await vi.advanceTimersByTimeAsync(COPY_KEEP_MS);
      expect(called('remove_conflict_copy').map((a) => a.note)).toEqual(['v1']);
      status.setNoteIdentity('v9');
      await vi.advanceTimersByTimeAsync(500);
      expect(called('remove_conflict_copy').map((a) => a.note)).toEqual(['v1', 'v9']);
      expect(status.stuckCopies).toEqual([]);
    });

    it('a copy stays while the merged note cannot be saved, and is tried again', async () => {
      const { status } = await setup('a\n');
      vi.spyOn(console, 'error').mockImplementation(() => {});
      replies.merge_conflict_copy = () => merged(called('merge_conflict_copy').length === 1 ? [[2, 2, 'b\n']] : []);
      replies.update_file = () => {
        throw hostFailure('os_error', 'No space left on device (os error 28)');
      };
      copiesChanged({ filename: 'notes.txt', copies: [copy] });
      await vi.advanceTimersByTimeAsync(0);
      expect(called('remove_conflict_copy')).toEqual([]);
      expect(status.saveStatus).toBe('Save failed');
      replies.update_file = () => ({ message: 'ok', identity: 'v2' });
      await vi.advanceTimersByTimeAsync(5000);
      expect(called('remove_conflict_copy')).toHaveLength(1);
    });

    it('copies that cannot be merged stay, told in one banner line, and conflicts add to the one banner', async () => {
      const { status } = await setup('a\n');
      replies.merge_conflict_copy = (args) => {
        if (args.copy === 'notes (conflicted copy).txt') throw hostFailure('invalid_utf8', 'notes (conflicted copy).txt cannot be merged: stream did not contain valid UTF-8');
        return merged([[0, 2, '<<<<<<< your edits in zent-2\n']], true, 1);
      };
      copiesChanged({ filename: 'notes.txt', copies: [copy, 'notes (conflicted copy).txt'] });
      await vi.advanceTimersByTimeAsync(0);
      expect(status.stuckCopies).toEqual([
        { copy: 'notes (conflicted copy).txt', reason: 'notes (conflicted copy).txt cannot be merged: stream did not contain valid UTF-8' },
      ]);
      expect(status.conflicts).toBe(1);
      copiesChanged({ filename: 'notes.txt', copies: [] });
      expect(status.stuckCopies).toEqual([]);
    });
  });

  describe('before find searches the disk', () => {
    it('an outside change being taken in lands first, and unsaved edits are saved', async () => {
      const { editor } = await setup('a\n', { saveOnInput: false });
      let answer!: () => void;
      replies.merge_file = () => new Promise((resolve) => (answer = () => resolve({ changes: [[2, 2, 'b\n']], conflicts: 0, identity: 'v2' })));
      fileChanged({ filename: 'notes.txt', identity: 'v2' });
      await vi.advanceTimersByTimeAsync(0);
      let ready = false;
      void noteInStep().then(() => (ready = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(ready).toBe(false);
      answer();
      await vi.advanceTimersByTimeAsync(0);
      expect(ready).toBe(true);
      expect(editor.getText()).toBe('a\nb\n');

      editor.type('X');
      ready = false;
      void noteInStep().then(() => (ready = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(ready).toBe(true);
      expect(called('update_file').at(-1)).toMatchObject({ content: 'Xa\nb\n' });
    });

    it('a note that could not be loaded has nothing to search', async () => {
      const status = useStatusStore();
      status.setFileLoaded(true);
      status.setNotesWritable(false);
      await expect(noteInStep()).rejects.toThrow(/not loaded/);
    });
  });
});

// With CodeMirror's change tracking the editor's side crosses the bridge as changes against
// the text the host holds; the host here keeps named texts and a disk.
describe('outside changes sent as changes', () => {
  let real: MountedNoteEditor | undefined;
  afterEach(() => {
    real?.destroy();
    real = undefined;
    document.body.innerHTML = '';
  });

  /**
   * The host: `held` is the text it keeps under `name`; merge_file answers the disk's text
   * (nothing unsaved) or `merged` (unsaved edits) as one edit of the page's text.
   */
  async function setupTracked(text: string) {
    const host = { name: 'loaded', held: text, disk: text, merged: '', forget: false, refusals: 0 };
    replies.merge_file = (args) => {
      let ours: string;
      if (typeof args.ours === 'string') ours = args.ours;
      else {
        if (host.forget || args.base !== host.name) throw STALE_BASE;
        ours = applied(host.held, args.changes as TextChange[]);
      }
      const unsaved = args.changes ? (args.changes as TextChange[]).length > 0 : args.base !== undefined;
      const result = unsaved ? host.merged : host.disk;
      if (!unsaved && args.revision) [host.name, host.held] = [args.revision as string, host.disk];
      return { changes: [[0, ours.length, result]], conflicts: 0, identity: 'v2' };
    };
    replies.update_file = (args) => {
      if (host.refusals-- > 0) throw CHANGED_ON_DISK;
      const content = args.content ?? applied(host.held, args.changes as TextChange[]);
      if (args.content === undefined && args.base !== host.name) throw STALE_BASE;
      [host.name, host.held, host.disk] = [(args.revision as string) ?? '', content as string, content as string];
      return { message: 'ok', identity: 'v3' };
    };
    const status = useStatusStore();
    status.setNotesWritable(true);
    status.setNoteIdentity('v1');
    const parent = document.createElement('div');
    document.body.appendChild(parent);
    real = createNoteEditor(parent);
    real.load(text, 'loaded');
    // happy-dom's selection events re-enter CodeMirror's update once it has the focus.
    real.focus = () => {};
    const editor = real;
    const autosave = new Autosave(editor, new HostText(editor), { followed: true });
    const outside = new OutsideChanges(editor, autosave);
    await outside.start();
    const typeAt = (at: number, insert: string) => {
      editor.setCaret(at);
      editor.insertAtCaret(insert);
    };
    return { host, editor, autosave, outside, typeAt };
  }

  it('with nothing unsaved, sends no text, and the next save is made against the followed text', async () => {
    const { host, editor, autosave, typeAt } = await setupTracked('a\n');
    host.disk = 'a\nappended\n';
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')).toEqual([{ filename: 'notes.txt', base: 'loaded', changes: [], revision: expect.any(String) }]);
    expect(editor.getText()).toBe('a\nappended\n');
    expect(autosave.hasUnsavedEdits()).toBe(false);
    host.disk = 'a\nappended\nagain\n';
    fileChanged({ filename: 'notes.txt', identity: 'v3' });
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')[1]).toMatchObject({ base: called('merge_file')[0].revision, changes: [] });
    typeAt(0, 'X');
    expect(await autosave.save()).toBe('saved');
    expect(called('update_file')).toEqual([
      { filename: 'notes.txt', base: called('merge_file')[1].revision, changes: [[0, 0, 'X']], revision: expect.any(String), identity: 'v2' },
    ]);
    expect(host.disk).toBe('Xa\nappended\nagain\n');
  });

  it('with unsaved edits, sends them as changes against the text last in step with the disk, then saves the merge', async () => {
    const { host, editor, typeAt } = await setupTracked('a\nb\n');
    typeAt(0, 'X');
    host.disk = 'a\nb\ntheirs\n';
    host.merged = 'Xa\nb\ntheirs\n';
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')).toEqual([
      { filename: 'notes.txt', base: 'loaded', changes: [[0, 0, 'X']], revision: expect.any(String) },
    ]);
    expect(editor.getText()).toBe('Xa\nb\ntheirs\n');
    expect(called('update_file')[0]).toMatchObject({ base: 'loaded', identity: 'v2' });
    expect(host.disk).toBe('Xa\nb\ntheirs\n');
    expect(useStatusStore().notice).toBe(MERGED_TEXT);
  });

  it('after a save refused because the note changed on disk, the merge still sends only changes', async () => {
    const { host, editor, outside, typeAt } = await setupTracked('a\n');
    host.refusals = 1;
    host.disk = 'a\ntheirs\n';
    host.merged = 'Xa\ntheirs\n';
    typeAt(0, 'X');
    void outside.save();
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file')).toEqual([
      { filename: 'notes.txt', base: 'loaded', changes: [[0, 0, 'X']], revision: expect.any(String) },
    ]);
    expect(called('update_file').map((a) => a.base)).toEqual(['loaded', 'loaded']);
    expect(host.disk).toBe('Xa\ntheirs\n');
    expect(editor.getText()).toBe(host.disk);
  });

  it.each([
    { unsaved: false, whole: { ours: 'a\n', revision: expect.any(String) }, shown: 'a\ntheirs\n' },
    { unsaved: true, whole: { ours: 'Xa\n', base: 'a\n', revision: expect.any(String) }, shown: 'Xa\ntheirs\n' },
  ])('sends the whole text when the host no longer holds the base (unsaved: $unsaved)', async ({ unsaved, whole, shown }) => {
    const { host, editor, typeAt } = await setupTracked('a\n');
    if (unsaved) typeAt(0, 'X');
    host.forget = true;
    host.disk = 'a\ntheirs\n';
    host.merged = 'Xa\ntheirs\n';
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(called('merge_file').map((a) => 'ours' in a)).toEqual([false, true]);
    expect(called('merge_file')[1]).toEqual({ filename: 'notes.txt', ...whole });
    expect(editor.getText()).toBe(shown);
  });

  it('a merge whose save is refused again names the disk text it took in as the next base', async () => {
    const { host, editor, typeAt } = await setupTracked('top\n');
    typeAt(0, 'X');
    host.refusals = 1;
    host.disk = 'top\nout 1\n';
    host.merged = 'Xtop\nout 1\n';
    fileChanged({ filename: 'notes.txt', identity: 'v2' });
    await vi.advanceTimersByTimeAsync(0);
    const [first, second] = called('merge_file');
    expect(first.mergeBase).toBeUndefined();
    expect(second).toMatchObject({ base: 'loaded', mergeBase: first.revision });
    expect(editor.getText()).toBe('Xtop\nout 1\n');
    expect(host.disk).toBe('Xtop\nout 1\n');
  });
});
