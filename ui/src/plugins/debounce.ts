import type { Plugin, PluginContext } from './types';

/** Trailing-edge debounce: one call, `delay` ms after the last call of a burst, with its arguments. */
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

/**
 * The plugin's perform, for a menu choice or a key: it runs 100 ms after the last trigger.
 * Each call gives the plugin a timer of its own.
 */
export function debouncePerform(plugin: Plugin): (context: PluginContext) => void {
  return debounce((context: PluginContext) => {
    if (typeof plugin.perform === 'function') plugin.perform(context);
    else console.warn('Child class must implement perform(context) method');
  }, 100);
}
