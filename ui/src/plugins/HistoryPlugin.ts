import { listen } from '../bridge';
import { historyStatus, listVersions } from '../bridge/commands';
import type { HistoryVersion } from '../bridge/protocol';
import { NOTICE_MS } from '../editor/outsideChanges';
import { createVersionDiff, readOlderVersion, type VersionDiff } from '../editor/versionDiff';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import { debouncePerform } from './debounce';
import { onMenuChoice } from './menu';
import type { MenuItemConfig, Plugin, PluginContext } from './types';

/** "+12 B", "−3 B", "±0 B", with kB and MB for larger changes. */
export function formatSizeChange(delta: number): string {
  const sign = delta > 0 ? '+' : delta < 0 ? '−' : '±';
  const size = Math.abs(delta);
  if (size < 1024) return `${sign}${size} B`;
  if (size < 1024 * 1024) return `${sign}${(size / 1024).toFixed(1)} kB`;
  return `${sign}${(size / (1024 * 1024)).toFixed(1)} MB`;
}

/** A pause between saves this long or longer starts a new writing session. */
export const SESSION_GAP_MS = 5 * 60 * 1000;
/** Versions of an opened session drawn at once; more come on asking. */
export const SESSION_ROWS = 200;

/** Saves made with no pause of SESSION_GAP_MS or more between them, newest first. */
export interface Session {
  /** The session's versions, newest first (indexes into the list given). */
  first: number;
  last: number;
  /** "14:02–14:47", or one time for a session of one version. */
  span: string;
  /** Size change over the session: its newest version against the version before its oldest. */
  change: string;
}

export interface SessionDay {
  day: string;
  sessions: Session[];
}

/**
 * The versions (newest first) as writing sessions grouped by local day (of the session's
 * newest save). One pass over the list: a year of versions groups in a few milliseconds.
 */
export function groupSessions(versions: HistoryVersion[], locale?: string, gap = SESSION_GAP_MS): SessionDay[] {
  const dayFormat = new Intl.DateTimeFormat(locale, { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' });
  const timeFormat = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' });
  const days: SessionDay[] = [];
  let first = 0;
  for (let k = 0; k < versions.length; k++) {
    const older = versions[k + 1];
    if (older && versions[k].time - older.time < gap) continue;
    const newest = versions[first];
    const oldest = versions[k];
    const start = timeFormat.format(new Date(oldest.time));
    const end = timeFormat.format(new Date(newest.time));
    const session = {
      first,
      last: k,
      span: start === end ? end : `${start}–${end}`,
      change: older ? formatSizeChange(newest.size - older.size) : 'new',
    };
    const day = dayFormat.format(new Date(newest.time));
    const last = days[days.length - 1];
    if (last && last.day === day) last.sessions.push(session);
    else days.push({ day, sessions: [session] });
    first = k + 1;
  }
  return days;
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // The clipboard API needs a secure context; fall back to the editing command.
  }
  const area = document.createElement('textarea');
  area.value = text;
  document.body.appendChild(area);
  area.select();
  document.execCommand('copy');
  area.remove();
}

/** What Tab and Shift+Tab stop at inside a panel, in order. */
function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>('button, [tabindex], [contenteditable="true"]')].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

/** Keeps Tab and Shift+Tab walking the panel's controls, round and round. */
function walkTabStops(root: HTMLElement, e: KeyboardEvent): void {
  const stops = tabStops(root);
  if (stops.length === 0) return;
  const at = stops.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at === -1 || at === stops.length - 1 ? 0 : at + 1;
  e.preventDefault();
  stops[next].focus();
}

interface Panel {
  root: HTMLDivElement;
  list: HTMLDivElement;
  diff: HTMLDivElement;
  restore: HTMLButtonElement;
  copy: HTMLButtonElement;
  message: HTMLDivElement;
}

/** The note's history: lists its saved versions, shows one beside the current text and brings it back. */
export class HistoryPlugin implements Plugin {
  name = 'History';
  description = 'Earlier versions of the note';
  menuItem: MenuItemConfig = { id: 'history', title: 'History…', shortcut: 'Shift+CmdOrCtrl+H', submenu: 'Edit' };
  readonly debouncedPerform = debouncePerform(this);

  context: PluginContext | null = null;
  panel: Panel | null = null;
  view: VersionDiff | null = null;
  /** The version shown in the diff. */
  selected: { id: number } | null = null;
  // Only the latest request may fill the panel.
  private request = 0;

  async initialize(context: PluginContext): Promise<void> {
    this.context = context;
    await Promise.all([onMenuChoice(this.menuItem.id, () => this.debouncedPerform(context)), this.followStatus()]);
  }

  /** Shows what the host knows about the history: what it told before the page listened, then every change. */
  private async followStatus(): Promise<void> {
    const status = useStatusStore();
    try {
      await listen('history-status', (e) => status.setHistoryStatus(e.payload));
      status.setHistoryStatus(await historyStatus());
    } catch (error) {
      console.error('Failed to follow the history status:', error);
    }
  }

  perform(): void {
    void this.open();
  }

  isOpen(): boolean {
    return this.panel !== null;
  }

  async open(): Promise<void> {
    if (!this.panel) this.panel = this.createPanel();
    const request = ++this.request;
    this.panel.list.replaceChildren();
    this.showMessage('Loading…');
    let versions: HistoryVersion[];
    try {
      // The text on screen is saved first, so that it is the newest version listed.
      await this.context?.savedText?.settle();
      versions = await listVersions(useConfigStore().filename);
    } catch (error) {
      if (request === this.request) this.showMessage(String(error));
      return;
    }
    if (request !== this.request || !this.panel) return;
    if (versions.length === 0) {
      this.showMessage('No earlier versions yet: every save of the note adds one.');
      return;
    }
    this.fillList(versions);
    // The newest version is usually the text on screen; the one before it is the likelier pick.
    await this.select(versions[Math.min(1, versions.length - 1)].id);
  }

  close(): void {
    this.request++;
    this.view?.destroy();
    this.view = null;
    this.selected = null;
    this.panel?.root.remove();
    this.panel = null;
    this.context?.editor?.focus();
  }

  async select(id: number): Promise<void> {
    const panel = this.panel;
    const editor = this.context?.editor;
    if (!panel || !editor) return;
    const request = ++this.request;
    for (const row of panel.list.querySelectorAll<HTMLElement>('.history-version')) {
      const chosen = row.dataset.id === String(id);
      row.classList.toggle('selected', chosen);
      row.setAttribute('aria-selected', String(chosen));
      if (chosen) {
        panel.list.setAttribute('aria-activedescendant', row.id);
        row.scrollIntoView({ block: 'nearest' });
      }
    }
    // The list stays usable while the version is read; a later choice replaces this one.
    this.showMessage('Loading…');
    let older: Awaited<ReturnType<typeof readOlderVersion>>;
    try {
      older = await readOlderVersion(editor, useConfigStore().filename, id, this.context?.savedText);
      // "Loading…" is painted (a frame passes) before the diff is built.
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    } catch (error) {
      if (request === this.request) this.showMessage(String(error));
      return;
    }
    if (request !== this.request || this.panel !== panel) return;
    panel.message.textContent = '';
    this.view = createVersionDiff(panel.diff, older, editor);
    this.selected = { id };
    panel.restore.disabled = false;
    panel.copy.disabled = false;
  }

  /** Puts the selected version in place of the note's text: one edit, undone with Undo, saved like typing. */
  restore(): void {
    if (!this.view || !this.panel) return;
    const chosen = this.panel.list.querySelector<HTMLElement>('.history-version.selected');
    this.view.restore();
    this.close();
    // Said in the top bar, which screen readers read out.
    const which = chosen?.getAttribute('aria-label');
    useStatusStore().showNotice(which ? `Restored the version of ${which}` : 'Restored an earlier version', NOTICE_MS);
  }

  /** Moves the choice up or down the list, as the arrow keys do in a list. */
  private step(e: KeyboardEvent): void {
    // The versions of closed sessions are not walked.
    const rows = [...(this.panel?.list.querySelectorAll<HTMLElement>('.history-version') ?? [])].filter((row) => !row.closest('[hidden]'));
    if (rows.length === 0) return;
    const at = rows.findIndex((row) => row.classList.contains('selected'));
    const to =
      e.key === 'Home' ? 0 : e.key === 'End' ? rows.length - 1 : Math.min(rows.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)));
    e.preventDefault();
    if (to !== at) void this.select(Number(rows[to].dataset.id));
  }

  async copy(): Promise<void> {
    if (this.view) await copyText(this.view.selectedText());
  }

  private showMessage(text: string): void {
    if (!this.panel) return;
    this.view?.destroy();
    this.view = null;
    this.selected = null;
    this.panel.diff.replaceChildren();
    this.panel.message.textContent = text;
    this.panel.restore.disabled = true;
    this.panel.copy.disabled = true;
  }

  /**
   * The list as writing sessions: one row each, opened to its versions on a click. Only
   * the newest session starts open, so a year of versions draws a row per session.
   */
  private fillList(versions: HistoryVersion[]): void {
    const list = this.panel!.list;
    const nodes: HTMLElement[] = [];
    const timeFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
    const dayFormat = new Intl.DateTimeFormat(undefined, { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' });
    const versionRow = (k: number) => {
      const version = versions[k];
      const older = versions[k + 1];
      const item = document.createElement('div');
      item.className = 'history-version';
      item.dataset.id = String(version.id);
      item.id = `history-version-${version.id}`;
      item.setAttribute('role', 'option');
      const chosen = this.selected?.id === version.id;
      item.classList.toggle('selected', chosen);
      item.setAttribute('aria-selected', String(chosen));
      const time = document.createElement('span');
      time.className = 'history-time';
      time.textContent = timeFormat.format(new Date(version.time));
      const change = document.createElement('span');
      change.className = 'history-change';
      change.textContent = older ? formatSizeChange(version.size - older.size) : 'new';
      // Read as one: when, and how much the save changed.
      item.setAttribute('aria-label', `${dayFormat.format(new Date(version.time))}, ${time.textContent}, ${change.textContent}`);
      item.append(time, change);
      item.addEventListener('click', () => void this.select(version.id));
      return item;
    };
    let opened = false;
    for (const day of groupSessions(versions)) {
      const header = document.createElement('div');
      header.className = 'history-day';
      header.textContent = day.day;
      // Each version's name says its day already.
      header.setAttribute('aria-hidden', 'true');
      nodes.push(header);
      for (const session of day.sessions) {
        const count = session.last - session.first + 1;
        const row = document.createElement('div');
        row.className = 'history-session';
        row.setAttribute('role', 'button');
        row.setAttribute('aria-label', `${day.day}, ${session.span}, ${session.change}, ${count} saves`);
        const span = document.createElement('span');
        span.className = 'history-time';
        span.textContent = `${count > 1 ? '▸ ' : ''}${session.span}`;
        const change = document.createElement('span');
        change.className = 'history-change';
        change.textContent = count > 1 ? `${session.change} · ${count} saves` : session.change;
        row.append(span, change);
        const children = document.createElement('div');
        children.className = 'history-session-versions';
        let drawn = session.first;
        const drawMore = () => {
          children.querySelector('.history-more')?.remove();
          const until = Math.min(session.last + 1, drawn + SESSION_ROWS);
          for (; drawn < until; drawn++) children.appendChild(versionRow(drawn));
          if (drawn <= session.last) {
            const more = document.createElement('div');
            more.className = 'history-more';
            more.textContent = `${session.last - drawn + 1} more…`;
            more.addEventListener('click', drawMore);
            children.appendChild(more);
          }
        };
        const setOpen = (open: boolean) => {
          if (count === 1) return;
          if (open && drawn === session.first) drawMore();
          children.hidden = !open;
          row.setAttribute('aria-expanded', String(open));
          span.textContent = `${open ? '▾' : '▸'} ${session.span}`;
        };
        if (count === 1) {
          // A session of one save is that version's own row.
          nodes.push(versionRow(session.first));
          continue;
        }
        row.addEventListener('click', () => {
          const open = children.hidden;
          setOpen(open);
          if (open) void this.select(versions[session.first].id);
        });
        setOpen(!opened);
        opened = true;
        nodes.push(row, children);
      }
    }
    list.replaceChildren(...nodes);
  }

  private createPanel(): Panel {
    const root = document.createElement('div');
    root.className = 'history-panel';
    root.tabIndex = -1;
    root.setAttribute('role', 'dialog');
    root.setAttribute('aria-modal', 'true');
    root.setAttribute('aria-label', 'History');
    const side = document.createElement('div');
    side.className = 'history-side';
    const title = document.createElement('div');
    title.className = 'history-title';
    title.textContent = 'History';
    const list = document.createElement('div');
    list.className = 'history-list';
    list.tabIndex = 0;
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Versions');
    list.addEventListener('keydown', (e) => {
      if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) this.step(e);
    });
    const actions = document.createElement('div');
    actions.className = 'history-actions';
    const button = (label: string, className: string, action: () => void) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = className;
      b.textContent = label;
      b.addEventListener('click', action);
      return b;
    };
    const restore = button('Restore', 'history-restore', () => this.restore());
    const copy = button('Copy', 'history-copy', () => void this.copy());
    const close = button('Close', 'history-close', () => this.close());
    restore.disabled = copy.disabled = true;
    actions.append(restore, copy, close);
    side.append(title, list, actions);
    const main = document.createElement('div');
    main.className = 'history-main';
    const message = document.createElement('div');
    message.className = 'history-message';
    message.setAttribute('role', 'status');
    const diff = document.createElement('div');
    diff.className = 'history-diff';
    diff.setAttribute('role', 'region');
    diff.setAttribute('aria-label', 'The chosen version beside the note');
    main.append(message, diff);
    root.append(side, main);
    root.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        this.close();
      } else if (e.key === 'Tab' || e.code === 'Tab') walkTabStops(root, e); // Shift+Tab may come as another key name
    });
    document.body.appendChild(root);
    list.focus();
    return { root, list, diff, restore, copy, message };
  }
}
