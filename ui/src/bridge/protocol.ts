// What crosses the bridge: the commands' arguments and replies and the events' payloads.
// Types only; the transport is ./index and the typed commands are ./commands.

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

/**
 * A dated page's heading (its date line, before the divider) or a New Entry line: the
 * 1-based line, the page's date as "2026-03-04" (empty for an entry), the time as "15:07".
 */
export interface DatedHeading {
  kind: 'page' | 'entry';
  line_number: number;
  date: string;
  time: string;
}

/** The same as columns, for a list of many: an entry's date is empty. */
export interface HeadingColumns {
  line_numbers: number[];
  dates: string[];
  times: string[];
  total_headings: number;
}

/** One page of the note's headings, in file order, and how many there are in all. */
export interface HeadingList {
  headings: DatedHeading[];
  total_headings: number;
}

/** One stored version of a note: `time` in milliseconds since 1970, `size` in bytes of UTF-8. */
export interface HistoryVersion {
  id: number;
  time: number;
  size: number;
}

/** What the user should know about the note's history; empty texts while all is well. */
export interface HistoryStatus {
  /** Goes up with every change: of two reports, the higher is the newer. */
  serial: number;
  /** Why versions are not being kept now; empty again once one is. */
  problem: string;
  /** A damaged history was kept aside (its path is in the text) and a new one started. */
  setAside: string;
}

/** The arguments and the reply of each command, by the name the host knows it by. */
export type Commands = {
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
  list_pages: [args: { filename: string; offset?: number; limit?: number; kind?: 'page' | 'entry'; columns?: boolean }, reply: HeadingList];
  scan_content_for_media: [args: { content: string }, reply: ScanResult];
  list_media: [args: Record<string, never>, reply: string[]];
  move_media: [args: { path: string }, reply: string];
  list_versions: [args: { filename: string }, reply: HistoryVersion[]];
  read_version: [args: { filename: string; id: number }, reply: string];
  version_changes: [args: { filename: string; id: number; base: string }, reply: TextChange[]];
  history_status: [args: Record<string, never>, reply: HistoryStatus];
  get_menu_items: [args: Record<string, never>, reply: MenuItemConfig[]];
  set_menu_items: [args: { menuItems: MenuItemConfig[] }, reply: null];
  take_captures: [args: Record<string, never>, reply: string[]];
  merge_file: [args: MergeFileArgs, reply: FollowedFile];
  watch_file: [args: { filename: string }, reply: MessageReply];
  merge_conflict_copy: [args: MergeConflictCopyArgs, reply: CopyMerge];
  remove_conflict_copy: [args: { filename: string; copy: string; identity: string; note: string }, reply: MessageReply];
  get_settings: [args: Record<string, never>, reply: SettingsState];
  change_settings: [args: { changes: Partial<Settings> }, reply: SettingsState];
  // Built-ins of the window shell: the path service.
  'shell:path.document_dir': [args: Record<string, never>, reply: string];
  'shell:path.join': [args: { parts: string[] }, reply: string];
  // The opener: http, https, mailto and tel addresses only.
  'shell:opener.open_url': [args: { url: string }, reply: null];
  /** The toolkit's font chooser: the family chosen, null when cancelled. */
  'shell:font.choose': [args: { current: string }, reply: string | null];
};

/** The user's settings, as settings.json names them. */
export interface Settings {
  /** Percent of the editor's font size and row height, 50 to 300. */
  text_scale: number;
  line_wrap: boolean;
  font_family: string;
  spell_check: boolean;
  spell_languages: string[];
  color_scheme: 'system' | 'light' | 'dark';
  start_in_background: boolean;
  history_budget_bytes: number;
}

/** The settings in force, the file, and why the file is not used (null when it is). */
export interface SettingsState {
  settings: Settings;
  file: string;
  problem: string | null;
  /** The spell-check dictionaries installed, e.g. "en_US". */
  dictionaries: string[];
  /** Whether starting in the background at login can be offered. */
  background_start: boolean;
}

/** The name of a command or built-in that the host answers. */
export type CommandName = keyof Commands;

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface DragDropPayload {
  paths: string[];
  position: { x: number; y: number };
}

/** The events the host emits, with their payloads. */
export interface HostEvents {
  /** The id of the chosen menu item. */
  menu: string;
  'drag-enter': DragDropPayload;
  /** Carries no paths. */
  'drag-leave': DragDropPayload;
  'drag-drop': DragDropPayload;
  /** The note changed on disk through another program. */
  'file-changed': FileChanged;
  /** The sync tools' conflicting copies beside the note are now these. */
  'conflict-copies': ConflictCopies;
  /** The history's status changed. */
  'history-status': HistoryStatus;
  /** Nobody has touched the window for a while: the caret may rest. */
  'caret-rest': null;
  /** A key, click or focus reached the window: the caret is needed again. */
  'caret-wake': null;
  /** A launch of the app asked for a capture: take_captures says which. */
  capture: null;
  /** The window was closed while the app runs in the background: it is hidden, not gone. */
  'window-hidden': null;
  /** The settings changed, through the app or in the file. */
  'settings-changed': SettingsState;
}

export type HostEventName = keyof HostEvents;
