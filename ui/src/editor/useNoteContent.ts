import { nextTick, ref, watch, type Ref } from 'vue';
import { readFileWithIdentity, writeFile } from '../bridge/commands';
import { errorText, isMissingFile, isTooLargeToOpen } from '../bridge/errors';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import { nextPaint } from './afterPaint';
import { uniqueName } from './uniqueName';

export const WELCOME_TEXT = 'Welcome to your new notes file!\n\n';

/** An open that takes longer than this says in the top bar that it is under way. */
export const OPEN_PROGRESS_AFTER_MS = 1000;

function sizeText(characters: number): string {
  return characters >= 1e9 ? `${(characters / 1e9).toFixed(1)} GB` : `${Math.round(characters / 1e6)} MB`;
}

/**
 * The top bar's word on a long open: after OPEN_PROGRESS_AFTER_MS, the seconds spent
 * reading, then that the text goes into the editor (on screen before that long step).
 */
function openProgress(status: ReturnType<typeof useStatusStore>) {
  const started = Date.now();
  let shown = false;
  // One-shot timers, each setting the next: none is left once the open ends.
  let timer: ReturnType<typeof setTimeout> | undefined;
  const tick = () => {
    shown = true;
    status.showNotice(`Opening the note… ${Math.round((Date.now() - started) / 1000)} s`, 0);
    timer = setTimeout(tick, 1000);
  };
  timer = setTimeout(tick, OPEN_PROGRESS_AFTER_MS);
  return {
    async showing(characters: number) {
      clearTimeout(timer);
      if (!shown) return;
      status.showNotice(`Opening the note: putting ${sizeText(characters)} into the editor…`, 0);
      await nextPaint();
    },
    done() {
      clearTimeout(timer);
      if (shown) status.showNotice('', 0);
    },
  };
}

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
    // A note refused for its size: nothing failed, and the size and place, in a banner
    // that has room for them, are what to know.
    if (isTooLargeToOpen(error)) status.setNoteRefused(errorText(error));
    else {
      status.setError(error);
      status.setSaveStatus('Save failed');
    }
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
    const progress = openProgress(status);
    try {
      const name = `${uniqueName()}-loaded`;
      const read = await readFileWithIdentity(filename, name);
      await progress.showing(read.content.length);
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
        report(error, isTooLargeToOpen(error) ? 'Saving is off: the note is too large' : 'Saving is off: the note could not be loaded');
      }
    }
    status.setFileLoaded(true);
    // The editor takes the text as the load ends; the word on it goes after.
    await nextTick();
    progress.done();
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
