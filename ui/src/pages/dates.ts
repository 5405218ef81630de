// Days as the calendar counts them: "2026-03-04" keys, in the local calendar, with no
// time of day and no time zone to shift them.

export interface Day {
  year: number;
  /** 1-based. */
  month: number;
  day: number;
}

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];

const two = (n: number) => String(n).padStart(2, '0');

export function dayKey({ year, month, day }: Day): string {
  return `${String(year).padStart(4, '0')}-${two(month)}-${two(day)}`;
}

export function parseKey(key: string): Day {
  const [year, month, day] = key.split('-').map(Number);
  return { year, month, day };
}

export function dayOf(date: Date): Day {
  return { year: date.getFullYear(), month: date.getMonth() + 1, day: date.getDate() };
}

/** Normalised through the UTC calendar, which has no daylight-saving gaps. */
function fromUTC(ms: number): Day {
  const d = new Date(ms);
  return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate() };
}

export function addDays(day: Day, n: number): Day {
  return fromUTC(Date.UTC(day.year, day.month - 1, day.day + n));
}

/** The same day n months on, or the month's last day when it has fewer. */
export function addMonths(day: Day, n: number): Day {
  const first = fromUTC(Date.UTC(day.year, day.month - 1 + n, 1));
  const last = new Date(Date.UTC(first.year, first.month, 0)).getUTCDate();
  return { ...first, day: Math.min(day.day, last) };
}

/** 0 for Sunday. */
export function weekday(day: Day): number {
  return new Date(Date.UTC(day.year, day.month - 1, day.day)).getUTCDay();
}

// Made once: a formatter costs far more to make than to use, and a month shows 42 days.
const DAY_FORMAT = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' });
const MONTH_FORMAT = new Intl.DateTimeFormat('en-US', { month: 'long', year: 'numeric', timeZone: 'UTC' });
const MONTH_NAMES = Array.from({ length: 12 }, (_, k) =>
  new Intl.DateTimeFormat('en-US', { month: 'long', timeZone: 'UTC' }).format(new Date(Date.UTC(2000, k, 1))).toLowerCase(),
);

/** "Mar 4, 2026", as the note writes dates. */
export function formatDay(day: Day): string {
  return DAY_FORMAT.format(new Date(Date.UTC(day.year, day.month - 1, day.day)));
}

/** "March 2026" */
export function formatMonth(day: Day): string {
  return MONTH_FORMAT.format(new Date(Date.UTC(day.year, day.month - 1, 1)));
}

function valid(year: number, month: number, day: number): Day | null {
  if (month < 1 || month > 12 || day < 1 || year < 1 || year > 9999) return null;
  const last = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return day <= last ? { year, month, day } : null;
}

function monthNumber(name: string): number {
  const n = MONTHS.indexOf(name.slice(0, 3).toLowerCase()) + 1;
  // Only a start of the month's own name: "mar", "march"; not "marble".
  return n > 0 && MONTH_NAMES[n - 1].startsWith(name.toLowerCase()) ? n : 0;
}

/**
 * A date as typed: "2026-03-04", "2026/3/4", "mar 4", "4 march", "Mar 4, 2026", "today",
 * "yesterday", "tomorrow". A date without a year is in the year of `today`. Null when the
 * text is no date.
 */
export function parseTypedDate(text: string, today: Day): Day | null {
  const t = text.trim().toLowerCase().replace(/\s+/g, ' ');
  if (t === 'today') return today;
  if (t === 'yesterday') return addDays(today, -1);
  if (t === 'tomorrow') return addDays(today, 1);
  let m = /^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})$/.exec(t);
  if (m) return valid(Number(m[1]), Number(m[2]), Number(m[3]));
  m = /^([a-z]+)\.? (\d{1,2})(?:st|nd|rd|th)?(?:,? (\d{4}))?$/.exec(t);
  if (m) {
    const month = monthNumber(m[1]);
    return month ? valid(m[3] ? Number(m[3]) : today.year, month, Number(m[2])) : null;
  }
  m = /^(\d{1,2})(?:st|nd|rd|th)? ([a-z]+)\.?,?(?: (\d{4}))?$/.exec(t);
  if (m) {
    const month = monthNumber(m[2]);
    return month ? valid(m[3] ? Number(m[3]) : today.year, month, Number(m[1])) : null;
  }
  return null;
}
