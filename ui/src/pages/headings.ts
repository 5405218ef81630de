// The dated page's heading and New Entry's line as the note holds them, read back from a
// line of text. The host's list_pages reads them by the same rules; these serve the few
// lines around the caret, where asking the host would cost more than reading them.

/** The longest date line New Dated Page writes, however it is padded. */
const LONGEST_HEADING = 160;
/** A divider is at least this many underscores (New Dated Page writes 80). */
export const MIN_DIVIDER = 10;

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
// Spaces as en-US date and time formatting may write them: plain, no-break, narrow no-break.
const SPACE = '[ \\t\\u00a0\\u202f]';
const TIME = `(\\d{1,2}):(\\d{2})${SPACE}*([ap])m`;
const PAGE_LINE = new RegExp(`^([a-z]{3}) (\\d{1,2}), (\\d{4})${SPACE}+${TIME}${SPACE}*\\r?$`, 'i');
const ENTRY_LINE = new RegExp(`^---${SPACE}*${TIME}${SPACE}*\\r?$`, 'i');
const DIVIDER_LINE = new RegExp(`^_{${MIN_DIVIDER},}\\r?$`);

export interface LineHeading {
  /** "2026-03-04"; empty for an entry. */
  date: string;
  /** 24-hour "15:07". */
  time: string;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Days in the 1-based month. */
export function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

function clock(hour: string, minute: string, half: string): string | null {
  const h = Number(hour);
  const m = Number(minute);
  if (h < 1 || h > 12 || m > 59) return null;
  return `${two((h % 12) + (half.toLowerCase() === 'p' ? 12 : 0))}:${two(m)}`;
}

/** The date and time of a page's date line ("Mar 4, 2026", spaces, "3:07 PM"), or null. */
export function parsePageLine(line: string): LineHeading | null {
  if (line.length > LONGEST_HEADING) return null;
  const m = PAGE_LINE.exec(line);
  if (!m) return null;
  const month = MONTHS.indexOf(m[1].toLowerCase()) + 1;
  const day = Number(m[2]);
  const year = Number(m[3]);
  if (month === 0 || day < 1 || day > daysInMonth(year, month)) return null;
  const time = clock(m[4], m[5], m[6]);
  return time ? { date: `${year}-${two(month)}-${two(day)}`, time } : null;
}

/** The time of a New Entry line ("---", a time, spaces), or null. */
export function parseEntryLine(line: string): LineHeading | null {
  if (line.length > LONGEST_HEADING) return null;
  const m = ENTRY_LINE.exec(line);
  const time = m && clock(m[1], m[2], m[3]);
  return time ? { date: '', time } : null;
}

export function isDivider(line: string): boolean {
  return DIVIDER_LINE.test(line);
}

/** What line-by-line scans need of the editor: whole lines by 0-based index. */
export interface LineSource {
  readonly lineCount: number;
  getLines(from: number, to: number): string;
}

/** Lines read at once by a scan. */
const CHUNK = 256;

/** The 0-based lines from..to (exclusive), without their line feeds. */
function linesOf(source: LineSource, from: number, to: number): string[] {
  const text = source.getLines(from, to);
  const lines = text.split('\n');
  // The last line read ends with its line feed unless it is the note's last line.
  if (lines.length > to - from) lines.length = to - from;
  return lines;
}

/**
 * The nearest page heading (its date line, 0-based) from `from` on in `direction`, looking
 * at no more than `budget` lines; null when there is none within them. `from` itself counts.
 */
export function nearestPage(
  source: LineSource,
  from: number,
  direction: 1 | -1,
  budget = Infinity,
): { line: number; heading: LineHeading } | null | 'over-budget' {
  const count = source.lineCount;
  let looked = 0;
  if (direction > 0) {
    for (let start = Math.max(0, from); start < count - 1; start += CHUNK) {
      if (looked > budget) return 'over-budget';
      // One line more, for the divider under the chunk's last line.
      const lines = linesOf(source, start, Math.min(count, start + CHUNK + 1));
      for (let k = 0; k + 1 < lines.length && k < CHUNK; k++) {
        const heading = isDivider(lines[k + 1]) ? parsePageLine(lines[k]) : null;
        if (heading) return { line: start + k, heading };
      }
      looked += CHUNK;
    }
    return null;
  }
  for (let end = Math.min(from + 1, count - 1); end > 0; end -= CHUNK) {
    if (looked > budget) return 'over-budget';
    const start = Math.max(0, end - CHUNK);
    const lines = linesOf(source, start, end + 1);
    for (let k = lines.length - 2; k >= 0; k--) {
      const heading = isDivider(lines[k + 1]) ? parsePageLine(lines[k]) : null;
      if (heading) return { line: start + k, heading };
    }
    looked += CHUNK;
  }
  return null;
}
