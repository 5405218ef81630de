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

  /** Resolves Documents/ZENT, creates it and makes it the host's working directory. */
  async function setWorkingDirectory() {
    try {
      const path = await join(await documentDir(), 'ZENT');
      await ensureDirectoryExists(path);
      await setDirectory(path);
      workingDirectory.value = path;
      isInitialized.value = true;
    } catch (error) {
      console.error('Failed to set working directory:', error);
      isInitialized.value = false;
      throw error;
    }
  }

  return {
    filename,
    workingDirectory,
    isInitialized,
    inspectorEnabled,
    debugMode,
    setInspectorEnabled,
    setDebugMode,
    setWorkingDirectory,
  };
});
