import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debounce, debouncePerform } from './debounce';
import type { Plugin, PluginContext } from './types';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('debounce', () => {
  it('runs once, delay ms after the last call of a burst, with that call\'s arguments', () => {
    const fn = vi.fn();
    const debounced = debounce(fn, 100);
    debounced('a');
    vi.advanceTimersByTime(60);
    debounced('b');
    vi.advanceTimersByTime(99);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn.mock.calls).toEqual([['b']]);

    // Calls further apart than the delay each run.
    debounced('c');
    vi.advanceTimersByTime(100);
    debounced('d');
    vi.advanceTimersByTime(100);
    expect(fn.mock.calls).toEqual([['b'], ['c'], ['d']]);
  });
});

describe('debouncePerform', () => {
  const context = {} as PluginContext;

  class Counting implements Plugin {
    name = 'counting';
    description = '';
    performed: PluginContext[] = [];
    readonly debouncedPerform = debouncePerform(this);
    initialize() {}
    perform(c: PluginContext) {
      this.performed.push(c);
    }
  }

  class WithoutPerform implements Plugin {
    name = 'bare';
    description = '';
    readonly debouncedPerform = debouncePerform(this);
    initialize() {}
  }

  it('two triggers less than 100 ms apart perform once', () => {
    const plugin = new Counting();
    plugin.debouncedPerform(context);
    vi.advanceTimersByTime(50);
    plugin.debouncedPerform(context);
    vi.advanceTimersByTime(100);
    expect(plugin.performed).toEqual([context]);
  });

  it('each instance has its own timer', () => {
    const a = new Counting();
    const b = new Counting();
    a.debouncedPerform(context);
    b.debouncedPerform(context);
    vi.advanceTimersByTime(100);
    expect([a.performed.length, b.performed.length]).toEqual([1, 1]);
  });

  it('without perform it warns', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    new WithoutPerform().debouncedPerform(context);
    vi.advanceTimersByTime(100);
    expect(warn).toHaveBeenCalledWith('Child class must implement perform(context) method');
  });
});
