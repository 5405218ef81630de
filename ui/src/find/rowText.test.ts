import { describe, expect, it } from 'vitest';
import { ROW_CHARS, SHOWN_CHARS, rowText } from './rowText';

describe('a find row', () => {
  const long = 'Meeting notes day 0: discussed plan https://example.com/very/long/path/to/somewhere ' + 'x'.repeat(30) + ' with Bob';

  it.each([
    { what: 'a short line stays whole', line: '  call Bob  ', query: 'bob', shown: 'call Bob' },
    { what: 'a match in view keeps the line start', line: 'Bob ' + 'y'.repeat(200), query: 'bob', shown: 'Bob ' + 'y'.repeat(ROW_CHARS - 4) + '…' },
    { what: 'a match far along is brought into view', line: 'a'.repeat(120) + 'Bob', query: 'bob', shown: '…' + 'a'.repeat(12) + 'Bob' },
  ])('$what', ({ line, query, shown }) => {
    expect(rowText(line, query)).toBe(shown);
  });

  it('shows a match at column 120 within what the box shows', () => {
    const shown = rowText(long, 'Bob');
    expect(shown.startsWith('…')).toBe(true);
    expect(shown.indexOf('Bob') + 3).toBeLessThanOrEqual(SHOWN_CHARS);
  });

  it('never cuts an emoji in half', () => {
    const shown = rowText('🙂'.repeat(80) + ' Bob', 'bob');
    expect(shown).not.toMatch(/^…[\uDC00-\uDFFF]/);
    expect(shown).toContain('Bob');
    const head = rowText('🙂'.repeat(80), 'x');
    expect(head).not.toMatch(/[\uD800-\uDBFF]…$/);
  });
});
