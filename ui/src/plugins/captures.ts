import { listen } from '../bridge';
import { takeCaptures } from '../bridge/commands';
import type { Plugin, PluginContext } from './types';

/**
 * Performs what launches of the app asked for (`zent-2 --new-entry`, `--new-dated-page`):
 * the plugin of that menu item acts at the end of the note, at once, and the note has the
 * keyboard, so the user types straight into the new entry. Captures asked for before the
 * note was in are taken now.
 */
export async function followCaptures(context: PluginContext, plugins: Plugin[]): Promise<void> {
  let taking: Promise<void> = Promise.resolve();
  const take = () => {
    taking = taking.then(async () => {
      for (const id of await takeCaptures()) perform(context, plugins, id);
    });
    return taking.catch((error) => console.error('Taking captures failed:', error));
  };
  await listen('capture', () => void take());
  await take();
}

function perform(context: PluginContext, plugins: Plugin[], id: string): void {
  const editor = context.editor;
  const plugin = plugins.find((p) => p.menuItem?.id === id);
  if (!editor || !plugin?.perform) return;
  editor.setCaret(editor.textLength);
  plugin.perform(context);
  editor.focus();
}
