import { describe, expect, it } from 'vitest';
import { FakeEditor } from '../test/fakeEditor';
import { isDivider, nearestPage, parseEntryLine, parsePageLine } from './headings';

const divider = '_'.repeat(80);

describe('heading lines', () => {
  it.each([
    ['Mar 4, 2026          3:07 PM', { date: '2026-03-04', time: '15:07' }],
    ['Mar 4, 2026          3:07\u202fPM', { date: '2026-03-04', time: '15:07' }],
    ['Jan 1, 2025  12:00 AM\r', { date: '2025-01-01', time: '00:00' }],
    ['Feb 29, 2024 12:30 PM', { date: '2024-02-29', time: '12:30' }],
    ['Feb 29, 2025 12:30 PM', null],
    ['Mar 4, 2026  3:07 PM meeting', null],
    ['Mar 4, 2026  13:07 PM', null],
    [' Mar 4, 2026  3:07 PM', null],
  ])('%j reads as %j', (line, expected) => {
    expect(parsePageLine(line)).toEqual(expected);
  });

  it.each([
    ['---  3:07 PM        ', { date: '', time: '15:07' }],
    ['---12:30 PM        \r', { date: '', time: '12:30' }],
    ['---', null],
    ['--- note', null],
  ])('entry %j reads as %j', (line, expected) => {
    expect(parseEntryLine(line)).toEqual(expected);
  });

  it('dividers are runs of ten or more underscores', () => {
    expect([divider, divider + '\r', '_'.repeat(9), '__ __'].map(isDivider)).toEqual([true, true, false, false]);
  });
});

describe('the nearest page from a line', () => {
  // Pages on lines 2 and 10 (0-based), with an entry and a date line with no divider between them.
  const lines = ['a', '', 'Mar 3, 2026  9:00 AM', divider, '', 'text', 'Mar 4, 2026  9:00 AM', '--- 9:10 AM', '', '', 'Mar 5, 2026  8:00 PM', divider];
  const editor = new FakeEditor(lines.join('\n'));
  it.each([
    { from: 0, direction: 1, line: 2 },
    { from: 3, direction: 1, line: 10 },
    { from: 11, direction: 1, line: null },
    { from: 11, direction: -1, line: 10 },
    { from: 9, direction: -1, line: 2 },
    { from: 1, direction: -1, line: null },
  ] as const)('from $from going $direction: $line', ({ from, direction, line }) => {
    const near = nearestPage(editor, from, direction);
    expect(near === null ? null : near === 'over-budget' ? 'over' : near.line).toBe(line);
  });

  it('stops at its budget instead of reading the whole note', () => {
    const far = new FakeEditor('x\n'.repeat(5000) + 'Mar 3, 2026  9:00 AM\n' + divider);
    expect(nearestPage(far, 0, 1, 1000)).toBe('over-budget');
    expect(nearestPage(far, 0, 1)).toMatchObject({ line: 5000 });
  });
});
