import type { EventBus, Listener, PayloadArgs, PluginEventName } from './bus';
import { createDefaultPlugins } from './defaults';
import type { MenuItemConfig, Plugin, PluginContext } from './types';

export type ContextSeed = Omit<PluginContext, keyof EventBus>;

/** Keeps the plugins in registration order and carries the event bus between the UI's parts. */
export class PluginManager {
  readonly plugins: Plugin[] = [];
  readonly context: PluginContext;
  // Each list holds the listeners of its own event only.
  readonly eventListeners = new Map<PluginEventName, Array<(...payload: unknown[]) => void>>();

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
    return this.plugins.flatMap((p) => [...(p.menuItem ? [p.menuItem] : []), ...(p.menuItems ?? [])]);
  }

  /** Calls the listeners synchronously, in subscription order. */
  emit<E extends PluginEventName>(name: E, ...payload: PayloadArgs<E>): void {
    for (const listener of this.eventListeners.get(name) ?? []) listener(...payload);
  }

  on<E extends PluginEventName>(name: E, listener: Listener<E>): void {
    const untyped = listener as (...payload: unknown[]) => void;
    const list = this.eventListeners.get(name);
    if (list) list.push(untyped);
    else this.eventListeners.set(name, [untyped]);
  }

  /** A fresh instance of each default plugin, in registration order. */
  static createDefaultPlugins(): Plugin[] {
    return createDefaultPlugins();
  }
}
