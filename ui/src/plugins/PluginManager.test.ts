import { describe, expect, it, vi } from 'vitest';
import { PluginManager } from './PluginManager';
import type { ContextSeed } from './PluginManager';
import type { Plugin } from './types';

function seed(): ContextSeed {
  return {
    editor: null,
    content: '',
    nextTick: async () => {},
    watch: (() => () => {}) as unknown as ContextSeed['watch'],
    register: () => {},
    getLineCount: () => 0,
  };
}

describe('PluginManager', () => {
  it('keeps registration order, initialises each plugin once with the shared context, and collects menu items', () => {
    const manager = new PluginManager(seed());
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
    const manager = new PluginManager(seed());
    const seen: string[] = [];
    manager.context.on('x', (p) => seen.push(`1:${p}`));
    manager.on('x', (p) => seen.push(`2:${p}`));
    manager.context.emit('x', 'a');
    seen.push('after');
    manager.emit('nobody-listens', 1);
    expect(seen).toEqual(['1:a', '2:a', 'after']);
  });
});
