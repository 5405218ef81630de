import type { Plugin, PluginContext } from './types';

/**
 * Tab in the editor types four spaces instead of moving the focus: at once, like any
 * typed key, so that no press is lost and the spaces land in order with the keys around.
 */
export class SpacesForTabPlugin implements Plugin {
  name = 'Spaces for Tab';
  description = 'Replace a tab with spaces';

  initialize(context: PluginContext): void {
    context.editor?.on('keydown', (e) => {
      if ((e as KeyboardEvent).key !== 'Tab') return;
      e.preventDefault();
      this.perform(context);
    });
  }

  perform(context: PluginContext): void {
    context.editor?.insertAtCaret('    ');
  }
}
