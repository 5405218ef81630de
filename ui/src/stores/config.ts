import { defineStore } from 'pinia';
import { ref } from 'vue';
import { documentDir, ensureDirectoryExists, join, setDirectory } from '../bridge/commands';

export const useConfigStore = defineStore('config', () => {
  const filename = 'notes.txt';
  const workingDirectory = ref('');
  const isInitialized = ref(false);
  const inspectorEnabled = ref(false);
  const debugMode = ref(false);

  function setInspectorEnabled(flag: boolean) {
    inspectorEnabled.value = flag;
  }
  function setDebugMode(flag: boolean) {
    debugMode.value = flag;
  }

  /** Why the notes folder could not be set up, naming the folder; empty unless that failed. */
  const setupFailure = ref('');

  let setUp: Promise<void> | undefined;

  /**
   * Resolves Documents/ZENT, creates it and makes it the host's working directory, once per
   * page: start-up asks before the app mounts, the app again once mounted.
   */
  function setWorkingDirectory(): Promise<void> {
    setUp ??= resolveWorkingDirectory();
    return setUp;
  }

  async function resolveWorkingDirectory() {
    let path = '';
    try {
      path = await join(await documentDir(), 'ZENT');
      await ensureDirectoryExists(path);
      await setDirectory(path);
      workingDirectory.value = path;
      isInitialized.value = true;
    } catch (error) {
      console.error('Failed to set working directory:', error);
      isInitialized.value = false;
      setupFailure.value = path
        ? `The notes folder ${path} cannot be used: ${error}`
        : `The Documents folder cannot be found: ${error}`;
      throw error;
    }
  }

  return {
    filename,
    workingDirectory,
    isInitialized,
    setupFailure,
    inspectorEnabled,
    debugMode,
    setInspectorEnabled,
    setDebugMode,
    setWorkingDirectory,
  };
});
