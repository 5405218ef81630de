/**
 * Numbers requests so that only the newest counts: `next()` starts one and returns a
 * check that stays true until another starts. A reply whose check is false is dropped.
 */
export class Latest {
  private generation = 0;

  next(): () => boolean {
    const mine = ++this.generation;
    return () => mine === this.generation;
  }

  /** Makes every request started so far stale. */
  drop(): void {
    this.generation++;
  }
}
