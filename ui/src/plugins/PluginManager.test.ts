import { describe, expect, it, vi } from 'vitest';
import { PluginManager } from './PluginManager';
import { pluginHost } from '../test/context';
import type { Plugin } from './types';

describe('PluginManager', () => {
  it('keeps registration order, initialises each plugin once with the shared context, and collects menu items', () => {
    const manager = pluginHost(null).manager;
    const init = vi.fn();
    const a: Plugin = { name: 'a', description: '', initialize: init };
    const b: Plugin = { name: 'b', description: '', menuItem: { id: 'b', title: 'B', shortcut: 'CmdOrCtrl+B', submenu: 'Edit' }, initialize: init };
    manager.registerPlugin(a);
    manager.registerPlugin(b);
    expect(manager.getPlugins()).toEqual([a, b]);
    expect(init).toHaveBeenCalledTimes(2);
    expect(init.mock.calls[0][0]).toBe(manager.context);
    expect(manager.getMenuItems().map((m) => m.id)).toEqual(['b']);
  });

  it('emits synchronously to listeners in subscription order, through the context too', () => {
    const manager = pluginHost(null).manager;
    const seen: string[] = [];
    manager.context.on('cursorChange', (p) => seen.push(`1:${p}`));
    manager.on('cursorChange', (p) => seen.push(`2:${p}`));
    manager.context.emit('cursorChange', 7);
    seen.push('after');
    manager.emit('mediaMatches', []);
    expect(seen).toEqual(['1:7', '2:7', 'after']);
  });

  it('a throwing listener reaches the emitter and stops the listeners after it', () => {
    const manager = pluginHost(null).manager;
    const later = vi.fn();
    manager.on('autosave', () => {
      throw new Error('listener failed');
    });
    manager.on('autosave', later);
    expect(() => manager.emit('autosave')).toThrow('listener failed');
    expect(later).not.toHaveBeenCalled();
  });

  it('createDefaultPlugins gives fresh instances in registration order, with their menu items', () => {
    const manager = pluginHost(null).manager;
    const first = PluginManager.createDefaultPlugins();
    expect(first.map((p) => p.name)).toEqual([
      'cursor-position',
      'Dated Blank Page',
      'Media Scanner',
      'Spaces for Tab',
      'Time-Only Mini Entry',
      'Find',
      'History',
      'Go',
    ]);
    expect(PluginManager.createDefaultPlugins()[0]).not.toBe(first[0]);
    for (const plugin of first) manager.plugins.push(plugin);
    expect(manager.getMenuItems()).toEqual([
      { id: 'new_dated_page', title: 'New Dated Page', shortcut: 'CmdOrCtrl+K', submenu: 'Edit' },
      { id: 'insert_time', title: 'New Entry', shortcut: 'Shift+CmdOrCtrl+K', submenu: 'Edit' },
      { id: 'find', title: 'Find', shortcut: 'CmdOrCtrl+F', submenu: 'Edit' },
      { id: 'history', title: 'History…', shortcut: 'Shift+CmdOrCtrl+H', submenu: 'Edit' },
      { id: 'go_to_date', title: 'Go to Date…', shortcut: 'CmdOrCtrl+G', submenu: 'Go' },
      { id: 'previous_page', title: 'Previous Page', shortcut: 'CmdOrCtrl+PageUp', submenu: 'Go' },
      { id: 'next_page', title: 'Next Page', shortcut: 'CmdOrCtrl+PageDown', submenu: 'Go' },
      { id: 'today', title: 'Today', shortcut: 'CmdOrCtrl+T', submenu: 'Go' },
      { id: 'open_link', title: 'Open Link', shortcut: 'CmdOrCtrl+Enter', submenu: 'Go' },
      { id: 'toggle_task', title: 'Toggle Task', shortcut: 'Shift+CmdOrCtrl+X', submenu: 'Edit' },
    ]);
  });
});
