/** One piece of a shown line: plain text, or an occurrence of the query. */
export interface Piece {
  text: string;
  mark: boolean;
}

/** A pattern for every literal occurrence of the query, case ignored. */
export function queryPattern(query: string): RegExp {
  return new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'giu');
}

/** The line cut into text and marked occurrences of the query. */
export function highlightPieces(line: string, query: string): Piece[] {
  if (!query) return [{ text: line, mark: false }];
  const pieces: Piece[] = [];
  let last = 0;
  for (const match of line.matchAll(queryPattern(query))) {
    if (match[0].length === 0) break;
    if (match.index > last) pieces.push({ text: line.slice(last, match.index), mark: false });
    pieces.push({ text: match[0], mark: true });
    last = match.index + match[0].length;
  }
  if (last < line.length) pieces.push({ text: line.slice(last), mark: false });
  return pieces;
}
