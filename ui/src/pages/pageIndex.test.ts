import { describe, expect, it, vi } from 'vitest';
import type { DatedHeading } from '../bridge/protocol';
import { LIST_PAGE, PageIndex, PageIndexLoader } from './pageIndex';

const page = (line_number: number, date: string): DatedHeading => ({ kind: 'page', line_number, date, time: '09:00' });

describe('the page index', () => {
  const index = new PageIndex([page(10, '2026-03-01'), page(20, '2026-03-01'), { kind: 'entry', line_number: 25, date: '', time: '10:00' }, page(30, '2026-03-04')]);

  it.each([
    { date: '2026-03-01', line: 10, exact: true },
    { date: '2026-03-04', line: 30, exact: true },
    { date: '2026-03-03', line: 10, exact: false },
    { date: '2026-12-31', line: 30, exact: false },
    { date: '2026-02-28', line: null, exact: false },
  ])('$date goes to line $line', ({ date, line, exact }) => {
    const found = index.pageFor(date);
    expect(found ? [found.page.line, found.exact] : null).toEqual(line === null ? null : [line, exact]);
  });

  it('knows the page holding a line and its entries', () => {
    expect([5, 10, 29, 31].map((l) => index.pageAtLine(l)?.line ?? null)).toEqual([null, 10, 20, 30]);
    expect(index.entries).toEqual([25]);
    expect(index.days).toEqual(['2026-03-01', '2026-03-04']);
  });
});

describe('loading the index', () => {
  it('fetches the list a page at a time after bringing the note in step, and keeps it until the text changes', async () => {
    const all = Array.from({ length: LIST_PAGE + 5 }, (_, k) => page(k + 1, '2026-03-01'));
    const list = vi.fn(async (offset: number, limit: number) => ({
      headings: all.slice(offset, offset + limit),
      total_headings: all.length,
    }));
    const prepare = vi.fn(async () => {});
    const loader = new PageIndexLoader(list, prepare);
    const [a, b] = await Promise.all([loader.load(), loader.load()]);
    expect(a).toBe(b);
    expect(a.pages).toHaveLength(all.length);
    expect(list.mock.calls).toEqual([
      [0, LIST_PAGE],
      [LIST_PAGE, LIST_PAGE],
    ]);
    expect(prepare).toHaveBeenCalledTimes(1);
    await loader.load();
    expect(list).toHaveBeenCalledTimes(2);
    loader.invalidate();
    expect(loader.current).toBeNull();
    await loader.load();
    expect(list).toHaveBeenCalledTimes(4);
  });
});
