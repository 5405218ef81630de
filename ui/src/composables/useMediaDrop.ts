import type { DragDropPayload, HostEvent } from '../bridge/protocol';
import { moveMedia } from '../bridge/commands';
import type { PluginContext } from '../plugins/types';
import { useStatusStore } from '../stores/status';

/**
 * Imports dropped files into the media folder, one after another in the order of the
 * paths, and types each file's name on its own line at the caret.
 */
export function useMediaDrop(context: PluginContext): void {
  context.on('drop', (event) => {
    const paths = (event as HostEvent<Partial<DragDropPayload>> | undefined)?.payload?.paths;
    if (Array.isArray(paths)) void importFiles(context, paths);
  });
}

async function importFiles(context: PluginContext, paths: string[]): Promise<void> {
  const status = useStatusStore();
  for (const path of paths) {
    try {
      await moveMedia(path);
    } catch (error) {
      status.setError(error);
      continue;
    }
    context.editor?.insertAtCaret(path.slice(path.lastIndexOf('/') + 1) + '\n');
  }
}
