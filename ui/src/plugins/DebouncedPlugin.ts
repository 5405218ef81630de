import type { MenuItemConfig, Plugin, PluginContext } from './types';

/** Trailing-edge debounce: one call, `delay` ms after the last of a burst, with its arguments. */
export function debounce<A extends unknown[]>(fn: (...args: A) => void, delay: number): (...args: A) => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return (...args: A) => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      fn(...args);
    }, delay);
  };
}

/** Base of the plugins set off by a menu choice or a key: their action runs 100 ms after the last trigger. */
export abstract class DebouncedPlugin implements Plugin {
  abstract name: string;
  abstract description: string;
  menuItem?: MenuItemConfig;
  perform?(context: PluginContext): void;

  readonly debouncedPerform: (context: PluginContext) => void = this.debounce((context: PluginContext) => {
    if (typeof this.perform === 'function') this.perform(context);
    else console.warn('Child class must implement perform(context) method');
  }, 100);

  abstract initialize(context: PluginContext): void | Promise<void>;

  debounce<A extends unknown[]>(fn: (...args: A) => void, delay: number): (...args: A) => void {
    return debounce(fn, delay);
  }
}
