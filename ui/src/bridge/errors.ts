// The host's failures the UI tells apart, in one place. Kept out of the transport, which
// tests mock.

/** The host no longer holds the text that changes were sent against; send the whole text. */
export const UNKNOWN_BASE = 'The text these changes were made against is not the last one saved';

/** The host's answer to a save made against a version another program has replaced. */
export function changedOnDiskText(filename: string): string {
  return `${filename} changed on disk since it was last read`;
}

/** True when the host no longer holds the text that the changes were made against. */
export function isStaleBase(error: unknown): boolean {
  return error === UNKNOWN_BASE;
}

/** True for a save refused because another program replaced the note since it was read. */
export function isChangedOnDisk(error: unknown, filename: string): boolean {
  return error === changedOnDiskText(filename);
}

/** True when a conflicting copy was written again after it was merged, so it was kept. */
export function isCopyChangedSinceMerge(error: unknown): boolean {
  return String(error).endsWith('changed since it was merged');
}

/** True for the host's reply for a file that is not there: "No such file or directory (os error 2)". */
export function isMissingFile(error: unknown): boolean {
  return typeof error === 'string' && error.startsWith('No such file or directory');
}

/** True for a save's reply when the file it was to replace is gone: update_file never creates it. */
export function isSaveOfMissingFile(error: unknown): boolean {
  return error === 'File not found' || isMissingFile(error);
}

/** True for a note the host refuses to open because it is too large; the text says its size and where it is. */
export function isTooLargeToOpen(error: unknown): boolean {
  return typeof error === 'string' && error.startsWith('The note is too large to open');
}
