import { describe, expect, it } from 'vitest';
import { addDays, addMonths, dayKey, formatDay, parseTypedDate, weekday } from './dates';

const today = { year: 2026, month: 3, day: 4 };

describe('typed dates', () => {
  it.each([
    ['2026-03-04', '2026-03-04'],
    ['2025/12/31', '2025-12-31'],
    ['mar 4', '2026-03-04'],
    ['March 14th', '2026-03-14'],
    ['4 mar', '2026-03-04'],
    ['Mar 9, 2025', '2025-03-09'],
    ['today', '2026-03-04'],
    [' Yesterday ', '2026-03-03'],
    ['tomorrow', '2026-03-05'],
    ['feb 30', null],
    ['marble 4', null],
    ['2026-13-01', null],
    ['next week', null],
  ])('%j is %j', (typed, expected) => {
    const day = parseTypedDate(typed, today);
    expect(day && dayKey(day)).toBe(expected);
  });

  it('days and months step across ends of months and years', () => {
    expect(dayKey(addDays({ year: 2026, month: 1, day: 1 }, -1))).toBe('2025-12-31');
    expect(dayKey(addMonths({ year: 2026, month: 1, day: 31 }, 1))).toBe('2026-02-28');
    expect(dayKey(addMonths({ year: 2026, month: 1, day: 15 }, -1))).toBe('2025-12-15');
    expect(weekday(today)).toBe(3);
    expect(formatDay(today)).toBe('Mar 4, 2026');
  });
});
