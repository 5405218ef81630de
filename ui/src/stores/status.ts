import { defineStore } from 'pinia';
import { ref } from 'vue';
import { errorText } from '../bridge/errors';

export interface StatEntry {
  sum: number;
  count: number;
  avg: number;
  last: number;
}

export type StatName = 'editor-keydown' | 'saveAll' | 'blank-page';

function emptyStat(): StatEntry {
  return { sum: 0, count: 0, avg: 0, last: 0 };
}

export const useStatusStore = defineStore('status', () => {
  const saveStatus = ref('');
  // The top bar's failure, as people read it; empty when none.
  const error = ref('');
  const fileLoaded = ref(false);
  const telemetry = ref('');
  const lineCount = ref<number | undefined>(undefined);
  // False until the note was read or created: an editor that failed to load must
  // never be saved over the note on disk.
  const notesWritable = ref(false);
  // The version of the note on disk that the editor's text is based on; saves carry it so
  // that they never replace a version another program wrote meanwhile.
  const noteIdentity = ref<string | null>(null);
  // A passing message in the top bar (e.g. after a merge); empty when none.
  const notice = ref('');
  let noticeTimer: ReturnType<typeof setTimeout> | undefined;
  // Parts of the note where a merge kept both sides; shown in a banner until dismissed.
  const conflicts = ref(0);
  // Sync tools' conflicting copies beside the note that could not be merged, with why.
  const stuckCopies = ref<{ copy: string; reason: string }[]>([]);
  const stats = ref<Record<StatName, StatEntry>>({
    'editor-keydown': emptyStat(),
    saveAll: emptyStat(),
    'blank-page': emptyStat(),
  });

  function setSaveStatus(text: string) {
    saveStatus.value = text;
  }
  function setError(value: unknown) {
    error.value = value === '' || value == null ? '' : errorText(value);
  }
  function setFileLoaded(flag: boolean) {
    fileLoaded.value = flag;
  }
  function setLineCount(n: number | undefined) {
    lineCount.value = n;
  }
  function setNotesWritable(flag: boolean) {
    notesWritable.value = flag;
  }
  function setNoteIdentity(identity: string | null) {
    noteIdentity.value = identity;
  }
  /** Shows the text in the top bar, for `ms` milliseconds, or until replaced when 0. */
  function showNotice(text: string, ms: number) {
    if (noticeTimer !== undefined) clearTimeout(noticeTimer);
    noticeTimer = undefined;
    notice.value = text;
    if (ms > 0) {
      noticeTimer = setTimeout(() => {
        noticeTimer = undefined;
        notice.value = '';
      }, ms);
    }
  }
  function setConflicts(n: number) {
    conflicts.value = n;
  }
  function setStuckCopy(copy: string, reason: string) {
    stuckCopies.value = [...stuckCopies.value.filter((c) => c.copy !== copy), { copy, reason }];
  }
  function dropStuckCopy(copy: string) {
    if (stuckCopies.value.some((c) => c.copy === copy)) stuckCopies.value = stuckCopies.value.filter((c) => c.copy !== copy);
  }
  function dismissStuckCopies() {
    stuckCopies.value = [];
  }
  function setTelemetry(text: string) {
    telemetry.value = text;
  }
  /** Adds one sample in milliseconds; `last` is rounded, halves upward. */
  function updateStat(name: StatName, ms: number) {
    const entry = stats.value[name];
    entry.sum += ms;
    entry.count += 1;
    entry.avg = entry.sum / entry.count;
    entry.last = Math.floor(ms + 0.5);
  }

  return {
    saveStatus,
    error,
    fileLoaded,
    telemetry,
    lineCount,
    notesWritable,
    noteIdentity,
    notice,
    conflicts,
    stuckCopies,
    stats,
    setSaveStatus,
    setError,
    setFileLoaded,
    setLineCount,
    setNotesWritable,
    setNoteIdentity,
    showNotice,
    setConflicts,
    setStuckCopy,
    dropStuckCopy,
    dismissStuckCopies,
    setTelemetry,
    updateStat,
  };
});
