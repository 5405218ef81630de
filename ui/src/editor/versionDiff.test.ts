import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { invokeCoded } from '../bridge';
import type { TextChange } from '../bridge/protocol';
import { createNoteEditor, type MountedNoteEditor } from './noteEditor';
import { createVersionDiff, readOlderVersion, type SavedTextSource } from './versionDiff';
import { STALE_BASE } from '../test/context';

vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn(async () => () => {}) }));
const invokeMock = vi.mocked(invokeCoded);

// Forty lines, CRLF among them; the older version differs on line 20 only.
const lines = Array.from({ length: 40 }, (_, i) => `line ${i + 1}${i % 7 === 3 ? '\r' : ''}\n`);
const current = lines.join('');
const at = lines.slice(0, 19).join('').length;
const edit: TextChange = [at, at + lines[19].length - 1, 'line twenty 😀\r'];
const older = current.slice(0, edit[0]) + edit[2] + current.slice(edit[1]);

let editor: MountedNoteEditor;
let parent: HTMLElement;
beforeEach(() => {
  setActivePinia(createPinia());
  invokeMock.mockReset();
  const host = document.createElement('div');
  document.body.appendChild(host);
  editor = createNoteEditor(host);
  editor.load(current, 'r1');
  editor.focus = () => {};
  parent = document.createElement('div');
  document.body.appendChild(parent);
});
afterEach(() => {
  editor.destroy();
  document.body.innerHTML = '';
});

const saved = (name: string | null): SavedTextSource => ({ settle: async () => {}, savedTextName: () => name });

describe('a stored version beside the note', () => {
  it.each([
    { name: 'the host keeps the editor text: only the edit travels', savedName: 'r1', hostName: 'r1', form: 'changes' },
    { name: 'the host keeps another text: the whole version', savedName: 'r1', hostName: 'r0', form: 'text' },
    { name: 'unsaved edits: the whole version', savedName: null, hostName: 'r1', form: 'text' },
    { name: 'no autosave: the whole version', savedName: undefined, hostName: 'r1', form: 'text' },
  ])('$name', async ({ savedName, hostName, form }) => {
    invokeMock.mockImplementation(async (cmd, raw) => {
      const args = raw as { id: number; base?: string };
      expect(args.id).toBe(7);
      if (cmd === 'version_changes') {
        if (args.base !== hostName) throw STALE_BASE;
        return [edit];
      }
      if (cmd === 'read_version') return older;
      throw `unexpected ${cmd}`;
    });
    const version = await readOlderVersion(editor, 'notes.txt', 7, savedName === undefined ? undefined : saved(savedName));
    expect(form in version).toBe(true);

    const diff = createVersionDiff(parent, version, editor);
    expect(parent.querySelector('.cm-mergeView')).not.toBeNull();
    // Nothing selected: all of the older version, CRs and all.
    expect(diff.selectedText()).toBe(older);
    const shown = parent.querySelector('.cm-merge-a')!.textContent!;
    expect(shown).toContain('line twenty 😀');
    if (form === 'changes') expect(shown).not.toContain('line 1\n');

    diff.restore();
    expect(editor.getText()).toBe(older);
    diff.destroy();
  });

  it('restores the whole version when the note was edited after the edit was read', async () => {
    invokeMock.mockImplementation(async (cmd) => (cmd === 'version_changes' ? [edit] : older));
    const version = await readOlderVersion(editor, 'notes.txt', 7, saved('r1'));
    const diff = createVersionDiff(parent, version, editor);
    editor.setCaret(0);
    editor.insertAtCaret('typed ');
    diff.restore();
    expect(editor.getText()).toBe(older);
    diff.destroy();
  });

  it('a version equal to the note shows without an edit', async () => {
    invokeMock.mockImplementation(async () => []);
    const version = await readOlderVersion(editor, 'notes.txt', 7, saved('r1'));
    const diff = createVersionDiff(parent, version, editor);
    expect(diff.selectedText()).toBe(current);
    diff.restore();
    expect(editor.getText()).toBe(current);
    diff.destroy();
  });
});
