import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { PAINT_WAIT_MS, afterPaint } from './afterPaint';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// The fake clock draws a frame every 16 ms.
it.each([
  { name: 'after the next frame, in a task of its own', frames: true, notBy: 16, by: 20 },
  { name: 'without frames (a hidden window), after the longest wait', frames: false, notBy: PAINT_WAIT_MS - 1, by: PAINT_WAIT_MS },
])('runs once, $name', async ({ frames, notBy, by }) => {
  if (!frames) vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
  let runs = 0;
  afterPaint(() => runs++);
  await vi.advanceTimersByTimeAsync(notBy);
  expect(runs).toBe(0);
  await vi.advanceTimersByTimeAsync(by - notBy);
  expect(runs).toBe(1);
  await vi.advanceTimersByTimeAsync(2 * PAINT_WAIT_MS);
  expect(runs).toBe(1);
  expect(vi.getTimerCount()).toBe(0);
});
