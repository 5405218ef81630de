import { describe, expect, it, vi } from 'vitest';
import type { DatedHeading } from '../bridge/protocol';
import type { LineChange } from '../editor/types';
import { isDivider, parsePageLine } from './headings';
import { LARGEST_LOCAL_CHANGE, LIST_PAGE, PageIndex, PageIndexLoader } from './pageIndex';

const page = (line_number: number, date: string): DatedHeading => ({ kind: 'page', line_number, date, time: '09:00' });

describe('the page index', () => {
  const index = PageIndex.of([page(10, '2026-03-01'), page(20, '2026-03-01'), { kind: 'entry', line_number: 25, date: '', time: '10:00' }, page(30, '2026-03-04')]);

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

  it('knows the page holding a line and the page after it', () => {
    expect([5, 10, 29, 31].map((l) => index.pageAtLine(l)?.line ?? null)).toEqual([null, 10, 20, 30]);
    expect([5, 10, 29, 30].map((l) => index.pageAfter(l)?.line ?? null)).toEqual([10, 20, 30, null]);
    expect(index.days).toEqual(['2026-03-01', '2026-03-04']);
  });
});

const DIVIDER = '_'.repeat(80);
const pageText = (date: string, eol = '\n') => ['', '', `${date}          9:00 AM`, DIVIDER, '', 'text', 'more'].join(eol) + eol;
const NOTE = 'welcome\n' + pageText('Mar 1, 2026') + pageText('Mar 2, 2026') + pageText('Mar 2, 2026') + pageText('Mar 4, 2026');

/** Every page of the text, as the host would list it. */
function listed(text: string): DatedHeading[] {
  const lines = text.split('\n');
  return lines.flatMap((line, k) => {
    const heading = k + 1 < lines.length && isDivider(lines[k + 1]) ? parsePageLine(line) : null;
    return heading ? [{ kind: 'page' as const, line_number: k + 1, date: heading.date, time: heading.time }] : [];
  });
}

/** Replaces from..to of the text, returning the new text and the change in lines. */
function edit(text: string, from: number, to: number, insert: string): [string, LineChange] {
  const lineOf = (t: string, offset: number) => t.slice(0, offset).split('\n').length - 1;
  const next = text.slice(0, from) + insert + text.slice(to);
  const first = lineOf(text, from);
  return [next, { from: first, oldTo: lineOf(text, to), newTo: lineOf(next, from + insert.length) }];
}

const readerOf = (text: string) => (from: number, to: number) => text.split('\n').slice(Math.max(0, from), to);

describe('following the editor’s changes', () => {
  const at = (s: string) => NOTE.indexOf(s);
  const second = at('Mar 2, 2026');
  it.each([
    { what: 'typing in a page', from: at('text'), to: at('text'), insert: 'x' },
    { what: 'new lines above every page', from: 0, to: 0, insert: 'a\nb\nc\n' },
    { what: 'lines joined in the middle', from: at('more'), to: second, insert: '' },
    { what: 'a divider cut short', from: second + 30, to: second + 100, insert: '' },
    { what: 'a date line changed', from: second + 4, to: second + 5, insert: '9' },
    { what: 'a date line made no date', from: second, to: second + 1, insert: 'x' },
    { what: 'a new page typed in', from: at('text'), to: at('text'), insert: `Mar 3, 2026   1:00 PM\n${DIVIDER}\n` },
    { what: 'a divider typed under a date', from: at('welcome') + 8, to: at('welcome') + 8, insert: `Feb 1, 2026 8:00 AM\n_________` },
    { what: 'the date line and its divider joined', from: second + 29, to: second + 30, insert: '' },
    { what: 'everything after the first page removed', from: second - 2, to: NOTE.length, insert: '' },
    { what: 'the whole note replaced', from: 0, to: NOTE.length, insert: pageText('Jan 9, 2026') },
  ])('$what', ({ from, to, insert }) => {
    const index = PageIndex.of(listed(NOTE));
    const [text, change] = edit(NOTE, from, to, insert);
    index.apply(change, readerOf(text));
    expect(index.pages).toEqual(listed(text).map((h) => ({ line: h.line_number, date: h.date, time: h.time })));
    expect(index.days).toEqual([...new Set(listed(text).map((h) => h.date))].sort());
  });

  it('follows several changes of one edit, each counted after the ones before', () => {
    const index = PageIndex.of(listed(NOTE));
    const [once, first] = edit(NOTE, at('text'), at('text'), 'one\ntwo\n');
    const [twice, second] = edit(once, once.indexOf('Mar 4'), once.indexOf('Mar 4') + 5, 'Mar 5');
    index.apply(first, readerOf(twice));
    index.apply(second, readerOf(twice));
    expect(index.pages.map((p) => [p.line, p.date])).toEqual(listed(twice).map((h) => [h.line_number, h.date]));
  });

  it('keeps a CRLF note’s pages', () => {
    const crlf = 'welcome\r\n' + pageText('Mar 1, 2026', '\r\n') + pageText('Mar 2, 2026', '\r\n');
    const index = PageIndex.of(listed(crlf));
    expect(index.pages).toHaveLength(2);
    const [text, change] = edit(crlf, 0, 0, 'x\r\n');
    index.apply(change, readerOf(text));
    expect(index.pages.map((p) => p.line)).toEqual(listed(text).map((h) => h.line_number));
  });
});

describe('loading the index', () => {
  /** The host's reply: pages offset..offset + limit - 1 as columns. */
  const columnsOf = (all: DatedHeading[], offset = 0, limit = all.length) => {
    const some = all.slice(offset, offset + limit);
    return { line_numbers: some.map((h) => h.line_number), dates: some.map((h) => h.date), times: some.map((h) => h.time), total_headings: all.length };
  };
  const hostOf = (all: DatedHeading[]) => vi.fn(async (offset: number, limit: number) => columnsOf(all, offset, limit));

  it('fetches the list a page at a time after bringing the note in step, and keeps it', async () => {
    const all = Array.from({ length: LIST_PAGE + 5 }, (_, k) => page(k + 1, '2026-03-01'));
    const list = hostOf(all);
    const prepare = vi.fn(async () => {});
    const loader = new PageIndexLoader(list, prepare);
    const [a, b] = await Promise.all([loader.load(), loader.load()]);
    expect(a).toBe(b);
    expect(a.pages).toHaveLength(all.length);
    expect(a.pages[LIST_PAGE + 4]).toEqual({ line: LIST_PAGE + 5, date: '2026-03-01', time: '09:00' });
    expect(list.mock.calls).toEqual([
      [0, LIST_PAGE],
      [LIST_PAGE, LIST_PAGE],
    ]);
    expect(prepare).toHaveBeenCalledTimes(1);
    // Line 1 became two lines of no page: the first page is gone, the others moved down one.
    loader.changed([{ from: 0, oldTo: 0, newTo: 1 }], () => ['x', 'y']);
    expect((await loader.load()).pages.slice(0, 2).map((p) => p.line)).toEqual([3, 4]);
    expect(list).toHaveBeenCalledTimes(2);
    loader.invalidate();
    expect(loader.current).toBeNull();
    await loader.load();
    expect(list).toHaveBeenCalledTimes(4);
  });

  it.each([
    { what: 'a note loaded', changes: null },
    { what: 'a change too large to read here', changes: [{ from: 0, oldTo: 0, newTo: LARGEST_LOCAL_CHANGE + 1 }] },
  ])('asks the host again after $what', async ({ changes }) => {
    const list = hostOf([page(1, '2026-03-01')]);
    const loader = new PageIndexLoader(list);
    await loader.load();
    const read = vi.fn(() => []);
    loader.changed(changes, read);
    expect(loader.current).toBeNull();
    expect(read).not.toHaveBeenCalled();
  });

  it('does not keep a list the text changed under while it was asked for', async () => {
    let answer: (() => void) | null = null;
    const list = vi.fn(() => new Promise<ReturnType<typeof columnsOf>>((resolve) => (answer = () => resolve(columnsOf([page(1, '2026-03-01')])))));
    const loader = new PageIndexLoader(list);
    const loading = loader.load();
    await vi.waitFor(() => expect(answer).not.toBeNull());
    loader.changed([{ from: 0, oldTo: 0, newTo: 0 }], () => ['x']);
    answer!();
    await loading;
    expect(loader.current).toBeNull();
  });
});
