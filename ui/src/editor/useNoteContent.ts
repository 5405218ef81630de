import { nextTick, ref, watch, type Ref } from 'vue';
import { readFileWithIdentity, writeFile } from '../bridge/commands';
import { isMissingFile } from '../bridge/errors';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import { uniqueName } from './uniqueName';

export const WELCOME_TEXT = 'Welcome to your new notes file!\n\n';

/**
 * Loads the note once the working directory is ready, creating it with the welcome text
 * the first time; reports a working directory that could not be set up. `content` is the text as loaded, unset after a failed load. Saving is
 * allowed only after a successful read or create: an editor that failed to load must
 * never be written over the note on disk.
 */
export function useNoteContent(): { content: Ref<string | undefined>; revision: Ref<string | undefined> } {
  const config = useConfigStore();
  const status = useStatusStore();
  const content = ref<string | undefined>(undefined);
  // The name under which the host keeps the text it read for us: the base of the first save.
  const revision = ref<string | undefined>(undefined);
  let started = false;

  function report(error: unknown, telemetry: string) {
    console.error(error);
    status.setError(error);
    status.setSaveStatus('Save failed');
    if (!status.notesWritable) status.setTelemetry(telemetry);
  }

  // The version of the note just created, so that later saves replace no other. Without
  // it they replace whatever is there, as before.
  async function rememberVersion(filename: string) {
    try {
      const written = await readFileWithIdentity(filename);
      if (written.content === WELCOME_TEXT) status.setNoteIdentity(written.identity);
    } catch {
      // Saves go unchecked.
    }
  }

  async function load() {
    const filename = config.filename;
    try {
      const name = `${uniqueName()}-loaded`;
      const read = await readFileWithIdentity(filename, name);
      content.value = read.content;
      revision.value = name;
      status.setNoteIdentity(read.identity);
      status.setNotesWritable(true);
    } catch (error) {
      if (isMissingFile(error)) {
        try {
          await writeFile(filename, WELCOME_TEXT);
          status.setNotesWritable(true);
          await rememberVersion(filename);
        } catch (writeError) {
          report(writeError, 'Saving is off: the note could not be created');
        }
        content.value = WELCOME_TEXT;
      } else {
        report(error, 'Saving is off: the note could not be loaded');
      }
    }
    status.setFileLoaded(true);
  }

  async function reportSetupFailure(failure: string) {
    // Like a load, it ends after the editor page has mounted, however early set-up failed.
    await nextTick();
    report(failure, 'Saving is off: the notes folder could not be set up');
    status.setFileLoaded(true);
  }

  // Without a notes folder the editor starts empty and saving is off; the plugins and the
  // menu still start, and the top bar says which folder failed and why.
  watch(
    () => config.setupFailure,
    (failure) => {
      if (!failure || started) return;
      started = true;
      void reportSetupFailure(failure);
    },
    { immediate: true },
  );

  watch(
    () => config.isInitialized,
    (ready) => {
      if (!ready || started) return;
      started = true;
      void load();
    },
    { immediate: true },
  );

  return { content, revision };
}
