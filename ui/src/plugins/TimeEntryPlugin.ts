import { debouncePerform } from './debounce';
import { formatEntryTime } from './formats';
import { onMenuChoice } from './menu';
import type { MenuItemConfig, Plugin, PluginContext } from './types';

/** Inserts a time-stamped entry marker at the caret, replacing a selection. */
export class TimeEntryPlugin implements Plugin {
  name = 'Time-Only Mini Entry';
  description = 'Adds a timestamp';
  menuItem: MenuItemConfig = { id: 'insert_time', title: 'New Entry', shortcut: 'Shift+CmdOrCtrl+K', submenu: 'Edit' };
  readonly debouncedPerform = debouncePerform(this);

  async initialize(context: PluginContext): Promise<void> {
    await onMenuChoice(this.menuItem.id, () => this.debouncedPerform(context));
  }

  formatTime(date: Date): string {
    return formatEntryTime(date);
  }

  perform(context: PluginContext): void {
    // Always into the note, even while the focus is in the find box.
    context.editor?.insertAtCaret('\n\n---' + this.formatTime(new Date()) + '\n');
  }
}
