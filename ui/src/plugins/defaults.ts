import type { Plugin } from './types';

/** The default plugins, in the order they are registered. */
export function createDefaultPlugins(): Plugin[] {
  return [];
}
