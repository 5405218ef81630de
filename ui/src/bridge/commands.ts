// Every host command the page calls, one typed function each, with the shapes of their
// arguments and replies. The rest of the UI calls these, never a command by its name, so a
// misspelt name or a wrong argument fails the type check instead of at run time.

import { invoke } from './index';

export { documentDir, join } from './index';

/** The success reply of the note store's writing commands. */
export interface MessageReply {
  message: string;
  /** The version written, when the save named the version it was made against. */
  identity?: string;
}

/** A file's text and the version of the file it was read from. */
export interface IdentifiedText {
  content: string;
  identity: string;
}

/**
 * What takes the editor's text to the note as it is on disk now (merged with the
 * editor's unsaved edits when a base was given), the number of conflicting parts kept
 * with both sides, and the version on disk that was taken in.
 */
export interface FollowedFile {
  changes: TextChange[];
  conflicts: number;
  identity: string;
  /**
   * The result is a merge, not the disk's text, even with nothing unsaved (a sync tool set
   * our version aside and put another device's in its place): it must be saved.
   */
  merged: boolean;
}

/**
 * A sync tool's conflicting copy merged into the editor's text: the edits, the conflicting
 * parts kept with both sides, and the version of the copy that was merged (remove it by
 * it). `waiting`: another device wrote the copy, and merges it first; nothing was merged.
 */
export type CopyMerge =
  | { waiting: true }
  | { waiting: false; changes: TextChange[]; conflicts: number; identity: string; writtenHere: boolean };

/** The payload of the host's "conflict-copies" event: sync tools' conflicting copies beside the note. */
export interface ConflictCopies {
  filename: string;
  copies: string[];
}

/** The payload of the host's "file-changed" event; identity is null when the file is gone. */
export interface FileChanged {
  filename: string;
  identity: string | null;
}

/** One occurrence of the query. The offsets count UTF-8 bytes of the file; the page uses only the line. */
export interface SearchMatch {
  line_number: number;
  start_char: number;
  end_char: number;
  line_content: string;
}

export interface SearchResult {
  matches: SearchMatch[];
  total_matches: number;
}

/** A reference to a file of the media folder, found in the scanned text. */
export interface MediaMatch {
  filename: string;
  position: number;
  length: number;
}

/** Byte offsets into the text sent for scanning. */
export interface ContentRange {
  start: number;
  end: number;
}

export interface ScanResult {
  matches: MediaMatch[];
  scanned_range: ContentRange;
}

/** One item of the application menu, as the plugins describe it. */
export interface MenuItemConfig {
  id: string;
  title: string;
  shortcut?: string | null;
  submenu?: string | null;
}

/** One edit: the text from `from` to `to` (UTF-16 offsets of the older text) becomes `insert`. */
export type TextChange = [from: number, to: number, insert: string];

/**
 * What update_file takes: the whole text, or the changes since the text the host holds
 * under the name `base`. With `revision` the host keeps the saved text under that name.
 */
export type UpdateFileArgs = { filename: string; revision?: string; identity?: string } & (
  | { content: string }
  | { base: string; changes: TextChange[] }
);

/**
 * What merge_file takes: the editor's whole text (`ours`, with the text it was last in step
 * with as `base` when it holds unsaved edits), or its changes since the text the host holds
 * under the name `base`, which must be the text last in step with the disk. With `revision`
 * and nothing unsaved, the host keeps the disk's text under that name for the next call.
 */
/** The editor's text, whole or as changes against the text the host holds under `base`. */
export type OurSide = { ours: string } | { base: string; changes: TextChange[] };

/**
 * `mergeBase` names a disk text taken in by an earlier merge and not saved over yet: the
 * base of this merge. The disk's text is kept under `revision`.
 */
export type MergeFileArgs = { filename: string; revision?: string; mergeBase?: string } & (
  | { ours: string; base?: string }
  | { base: string; changes: TextChange[] }
);

export type MergeConflictCopyArgs = { filename: string; copy: string; force?: boolean } & OurSide;

/** One stored version of a note: `time` in milliseconds since 1970, `size` in bytes of UTF-8. */
export interface HistoryVersion {
  id: number;
  time: number;
  size: number;
}

// The arguments and the reply of each command, by the name the host knows it by.
type Commands = {
  read_file: [args: { filename: string; revision?: string }, reply: string];
  write_file: [args: { filename: string; content: string; identity?: string }, reply: MessageReply];
  update_file: [args: UpdateFileArgs, reply: MessageReply];
  delete_file: [args: { filename: string }, reply: MessageReply];
  set_directory: [args: { path: string }, reply: MessageReply];
  ensure_directory_exists: [args: { path: string }, reply: string];
  search_text: [
    args: { filename: string; query: string; caseSensitive?: boolean | null; offset?: number; limit?: number },
    reply: SearchResult,
  ];
  scan_content_for_media: [args: { content: string }, reply: ScanResult];
  list_media: [args: Record<string, never>, reply: string[]];
  move_media: [args: { path: string }, reply: string];
  list_versions: [args: { filename: string }, reply: HistoryVersion[]];
  read_version: [args: { filename: string; id: number }, reply: string];
  version_changes: [args: { filename: string; id: number; base: string }, reply: TextChange[]];
  get_menu_items: [args: Record<string, never>, reply: MenuItemConfig[]];
  set_menu_items: [args: { menuItems: MenuItemConfig[] }, reply: null];
  merge_file: [args: MergeFileArgs, reply: FollowedFile];
  watch_file: [args: { filename: string }, reply: MessageReply];
  merge_conflict_copy: [args: MergeConflictCopyArgs, reply: CopyMerge];
  remove_conflict_copy: [args: { filename: string; copy: string; identity: string; note: string }, reply: MessageReply];
  // Built-ins of the window shell: the path service.
  'shell:path.document_dir': [args: Record<string, never>, reply: string];
  'shell:path.join': [args: { parts: string[] }, reply: string];
};

/** The name of a command or built-in that the host answers. */
export type CommandName = keyof Commands;

function call<C extends CommandName>(cmd: C, args: Commands[C][0]): Promise<Commands[C][1]> {
  return invoke<Commands[C][1]>(cmd, args);
}

/** The file's whole text; `revision` names it, so that a later update_file can send only changes against it. */
export function readFile(filename: string, revision?: string): Promise<string> {
  return call('read_file', revision === undefined ? { filename } : { filename, revision });
}

/** The file's whole text and the version read, which saves can then carry. */
export function readFileWithIdentity(filename: string, revision?: string): Promise<IdentifiedText> {
  // The same command as readFile; asked for the version, it answers a record.
  const args = revision === undefined ? { filename } : { filename, revision };
  return invoke<IdentifiedText>('read_file', { ...args, withIdentity: true });
}

/**
 * Takes in the note as another program left it on disk: with nothing unsaved, the edits
 * that turn the editor's text into the disk's; else those that turn it into the three-way
 * merge of the text last in step with the disk, the editor's and the disk's.
 */
export function mergeFile(args: MergeFileArgs): Promise<FollowedFile> {
  return call('merge_file', args);
}

/** Asks the host to emit "file-changed" whenever another program changes the file. */
export function watchFile(filename: string): Promise<MessageReply> {
  return call('watch_file', { filename });
}

/**
 * Merges a sync tool's conflicting copy into the editor's text, three ways from the newest
 * version both descend from; a copy another device wrote waits unless `force`.
 */
export function mergeConflictCopy(args: MergeConflictCopyArgs): Promise<CopyMerge> {
  return call('merge_conflict_copy', args);
}

/**
 * Removes a merged copy, unless it changed since it was merged or the note on disk is no
 * longer `note`, the version the merge is in.
 */
export function removeConflictCopy(filename: string, copy: string, identity: string, note: string): Promise<MessageReply> {
  return call('remove_conflict_copy', { filename, copy, identity, note });
}

/** Creates or replaces the file with the text. */
export function writeFile(filename: string, content: string): Promise<MessageReply> {
  return call('write_file', { filename, content });
}

/** Replaces an existing file's text; never creates the file. */
export function updateFile(args: UpdateFileArgs): Promise<MessageReply> {
  return call('update_file', args);
}

export function deleteFile(filename: string): Promise<MessageReply> {
  return call('delete_file', { filename });
}

/** Makes the folder the host's working directory for the note store and the media. */
export function setDirectory(path: string): Promise<MessageReply> {
  return call('set_directory', { path });
}

/** Creates the folder and its parents where missing. */
export function ensureDirectoryExists(path: string): Promise<string> {
  return call('ensure_directory_exists', { path });
}

/** Every line of the file that holds the query. */
export function searchText(filename: string, query: string, caseSensitive = false): Promise<SearchResult> {
  return call('search_text', { filename, query, caseSensitive });
}

/**
 * Matches offset..offset + limit - 1 of the query, with the count of all of them. Lines
 * longer than 500 characters come as a window around the match, "…" at each cut end. A
 * newer paged search stops this one on the host, which then fails with
 * "search cancelled: a newer search has started".
 */
export function searchTextPage(
  filename: string,
  query: string,
  offset: number,
  limit: number,
  caseSensitive = false,
): Promise<SearchResult> {
  return call('search_text', { filename, query, caseSensitive, offset, limit });
}

/** The references to files of the media folder in the text. */
export function scanContentForMedia(content: string): Promise<ScanResult> {
  return call('scan_content_for_media', { content });
}

/** The full paths of the media folder's entries. */
export function listMedia(): Promise<string[]> {
  return call('list_media', {});
}

/** Moves the file into the media folder; resolves with its new path. */
export function moveMedia(path: string): Promise<string> {
  return call('move_media', { path });
}

export function getMenuItems(): Promise<MenuItemConfig[]> {
  return call('get_menu_items', {});
}

/** Replaces the application menu with the standard one plus these items. */
export function setMenuItems(menuItems: MenuItemConfig[]): Promise<null> {
  return call('set_menu_items', { menuItems });
}

/** The note's stored versions, newest first. */
export function listVersions(filename: string): Promise<HistoryVersion[]> {
  return call('list_versions', { filename });
}

/** The exact text of one stored version of the note. */
export function readVersion(filename: string, id: number): Promise<string> {
  return call('read_version', { filename, id });
}

/**
 * The edits that turn the text the host keeps as `base` (the editor's, when saved) into one
 * stored version: what differs travels, not the whole note.
 */
export function versionChanges(filename: string, id: number, base: string): Promise<TextChange[]> {
  return call('version_changes', { filename, id, base });
}
