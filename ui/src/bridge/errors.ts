// Host error texts the UI tells apart. Kept out of the bridge module, which tests mock.

/** True for the host's reply for a file that is not there: "No such file or directory (os error 2)". */
export function isMissingFile(error: unknown): boolean {
  return typeof error === 'string' && error.startsWith('No such file or directory');
}

/** True for a save's reply when the file it was to replace is gone: update_file never creates it. */
export function isSaveOfMissingFile(error: unknown): boolean {
  return error === 'File not found' || isMissingFile(error);
}
