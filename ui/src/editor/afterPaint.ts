// Work that a key or a click sets off, but that its own frame need not wait for.

/** How long work waits for a frame at most: a hidden window paints none. */
export const PAINT_WAIT_MS = 1000;

/**
 * Runs `fn` once, in a task of its own, after the frame being prepared has been painted,
 * or after PAINT_WAIT_MS when no frame comes.
 */
export function afterPaint(fn: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    fn();
  };
  const fallback = setTimeout(run, PAINT_WAIT_MS);
  requestAnimationFrame(() => setTimeout(run, 0));
}

/** Resolves as afterPaint runs its work. */
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => afterPaint(resolve));
}
