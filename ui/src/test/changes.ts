import type { TextChange } from '../bridge/protocol';

/** Applies changes, ascending and apart in UTF-16 offsets of `text`, as the host does. */
export function applyChanges(text: string, changes: TextChange[]): string {
  let out = '';
  let at = 0;
  for (const [from, to, insert] of changes) {
    out += text.slice(at, from) + insert;
    at = to;
  }
  return out + text.slice(at);
}
