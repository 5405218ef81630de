// What a find row shows of its line: the 400 px box has room for about fifty characters
// after "Line N: ", so a match further along is brought into that room.
import { queryPattern } from './highlight';

/** Characters a row keeps: every one more (with its marks) would only be laid out to be cut off. */
export const ROW_CHARS = 100;
/** Characters of a row the box shows before its edge. */
export const SHOWN_CHARS = 40;
/** Characters kept before a match brought into view, for its context. */
const BEFORE_MATCH = 12;

/** Moves a cut off a low surrogate, so that no half of a pair is shown. */
function whole(text: string, at: number): number {
  return at > 0 && at < text.length && /[\uDC00-\uDFFF]/.test(text[at]) ? at - 1 : at;
}

/**
 * The part of the line a row shows: trimmed, at most ROW_CHARS characters, "…" at each
 * cut end; when the first match would end past what the box shows, the row starts a
 * little before it.
 */
export function rowText(line: string, query: string): string {
  const text = line.trim();
  let start = 0;
  if (query) {
    const match = queryPattern(query).exec(text);
    if (match && match.index + match[0].length > SHOWN_CHARS)
      start = whole(text, Math.max(0, match.index - BEFORE_MATCH));
  }
  const end = whole(text, Math.min(text.length, start + ROW_CHARS));
  return (start > 0 ? '…' : '') + text.slice(start, end) + (end < text.length ? '…' : '');
}
