import { defineStore } from 'pinia';
import { ref } from 'vue';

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
  const error = ref<unknown>('');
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
  // Sync tools' conflicting copies beside the note that the user has not dealt with yet.
  const conflictCopies = ref<string[]>([]);
  // Merges a copy into the note; set by whoever follows the note on disk.
  let copyMerger: ((copy: string) => Promise<void>) | null = null;
  const stats = ref<Record<StatName, StatEntry>>({
    'editor-keydown': emptyStat(),
    saveAll: emptyStat(),
    'blank-page': emptyStat(),
  });

  function setSaveStatus(text: string) {
    saveStatus.value = text;
  }
  function setError(value: unknown) {
    error.value = value;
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
  function setConflictCopies(copies: string[]) {
    conflictCopies.value = copies;
  }
  function dismissConflictCopy(copy: string) {
    conflictCopies.value = conflictCopies.value.filter((c) => c !== copy);
  }
  function setCopyMerger(merger: ((copy: string) => Promise<void>) | null) {
    copyMerger = merger;
  }
  async function mergeConflictCopy(copy: string) {
    if (copyMerger) await copyMerger(copy);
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
    conflictCopies,
    stats,
    setSaveStatus,
    setError,
    setFileLoaded,
    setLineCount,
    setNotesWritable,
    setNoteIdentity,
    showNotice,
    setConflicts,
    setConflictCopies,
    dismissConflictCopy,
    setCopyMerger,
    mergeConflictCopy,
    setTelemetry,
    updateStat,
  };
});
