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
    stats,
    setSaveStatus,
    setError,
    setFileLoaded,
    setLineCount,
    setNotesWritable,
    setTelemetry,
    updateStat,
  };
});
