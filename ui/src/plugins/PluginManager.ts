import { createDefaultPlugins } from './defaults';
import type { Listener, MenuItemConfig, Plugin, PluginContext } from './types';

export type ContextSeed = Omit<PluginContext, 'emit' | 'on'>;

/** Keeps the plugins in registration order and carries the event bus between the UI's parts. */
export class PluginManager {
  readonly plugins: Plugin[] = [];
  readonly context: PluginContext;
  readonly eventListeners = new Map<string, Listener[]>();

  constructor(seed: ContextSeed) {
    const context = seed as PluginContext;
    context.emit = this.emit.bind(this);
    context.on = this.on.bind(this);
    this.context = context;
  }

  /** Appends the plugin and initialises it; an asynchronous initialize is not awaited. */
  registerPlugin(plugin: Plugin): void {
    this.plugins.push(plugin);
    void plugin.initialize(this.context);
  }

  getPlugins(): Plugin[] {
    return this.plugins;
  }

  getMenuItems(): MenuItemConfig[] {
    return this.plugins.flatMap((p) => (p.menuItem ? [p.menuItem] : []));
  }

  /** Calls the listeners synchronously, in subscription order. */
  emit(name: string, payload?: unknown): void {
    for (const listener of this.eventListeners.get(name) ?? []) listener(payload);
  }

  on(name: string, listener: Listener): void {
    const list = this.eventListeners.get(name);
    if (list) list.push(listener);
    else this.eventListeners.set(name, [listener]);
  }

  /** A fresh instance of each default plugin, in registration order. */
  static createDefaultPlugins(): Plugin[] {
    return createDefaultPlugins();
  }
}
