// Every host command the page calls, one typed function each (their arguments and replies
// are in ./protocol). The rest of the UI calls these, never a command by its name, so a
// misspelt name or a wrong argument fails the type check instead of at run time.

import { hostError } from './errors';
import { invokeCoded } from './index';
import type {
  CommandName,
  Commands,
  CopyMerge,
  FollowedFile,
  HeadingColumns,
  HeadingList,
  HistoryStatus,
  HistoryVersion,
  IdentifiedText,
  MenuItemConfig,
  MergeConflictCopyArgs,
  MergeFileArgs,
  MessageReply,
  ScanResult,
  SearchResult,
  Settings,
  SettingsState,
  TextChange,
  UpdateFileArgs,
} from './protocol';

/** Rejects with a HostError, so that callers tell failures apart by code. */
function send<T>(cmd: CommandName, args: Record<string, unknown>): Promise<T> {
  return invokeCoded<T>(cmd, args).catch((reason: unknown) => {
    throw hostError(reason);
  });
}

function call<C extends CommandName>(cmd: C, args: Commands[C][0]): Promise<Commands[C][1]> {
  return send<Commands[C][1]>(cmd, args);
}

/** The file's whole text; `revision` names it, so that a later update_file can send only changes against it. */
export function readFile(filename: string, revision?: string): Promise<string> {
  return call('read_file', revision === undefined ? { filename } : { filename, revision });
}

/** The file's whole text and the version read, which saves can then carry. */
export function readFileWithIdentity(filename: string, revision?: string): Promise<IdentifiedText> {
  // The same command as readFile; asked for the version, it answers a record.
  const args = revision === undefined ? { filename } : { filename, revision };
  return send<IdentifiedText>('read_file', { ...args, withIdentity: true });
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

/**
 * Headings offset..offset + limit - 1 of the note's dated pages and entries (of `kind`
 * only, when given), in file order, with the count of all of them.
 */
export function listPages(filename: string, offset: number, limit: number, kind?: 'page' | 'entry'): Promise<HeadingList> {
  return call('list_pages', kind ? { filename, offset, limit, kind } : { filename, offset, limit });
}

/** listPages as columns: a fraction of the reply, read without an object a heading. */
export function listPageColumns(filename: string, offset: number, limit: number, kind: 'page' | 'entry'): Promise<HeadingColumns> {
  return send<HeadingColumns>('list_pages', { filename, offset, limit, kind, columns: true });
}

/** Opens an address with the desktop's default application. */
export function openUrl(url: string): Promise<null> {
  return call('shell:opener.open_url', { url });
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

/**
 * The captures launches of the app asked for since the last call (`zent-2 --new-entry`:
 * "insert_time", `--new-dated-page`: "new_dated_page"), oldest first.
 */
export function takeCaptures(): Promise<string[]> {
  return call('take_captures', {});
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

/** What the user should know about the history now: ask once listening to `history-status`. */
export function historyStatus(): Promise<HistoryStatus> {
  return call('history_status', {});
}

/** The user's Documents folder. */
export function documentDir(): Promise<string> {
  return call('shell:path.document_dir', {});
}

/** Joins path segments with the platform's separator. */
export function join(...parts: string[]): Promise<string> {
  return call('shell:path.join', { parts });
}

/** The settings in force and the state of their file. */
export function getSettings(): Promise<SettingsState> {
  return call('get_settings', {});
}

/** Checks and saves the changes; rejects with a HostError (code `invalid_args`) when one does not fit. */
export function changeSettings(changes: Partial<Settings>): Promise<SettingsState> {
  return call('change_settings', { changes });
}

/** Opens the toolkit's font chooser; the family chosen, or null when cancelled. */
export function chooseFont(current: string): Promise<string | null> {
  return call('shell:font.choose', { current });
}
