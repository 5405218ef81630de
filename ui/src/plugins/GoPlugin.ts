import { createApp, type App } from 'vue';
import { listPageColumns, openUrl } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import GoToDatePanel from '../components/GoToDatePanel.vue';
import { afterPaint } from '../editor/afterPaint';
import { noteInStep } from '../editor/outsideChanges';
import { structureOf } from '../editor/structure';
import type { NoteEditor } from '../editor/types';
import { dayKey, dayOf } from '../pages/dates';
import { GoToDateController } from '../pages/goToDate';
import { showPage, stepPage, stepPageNow } from '../pages/navigation';
import { PageIndexLoader } from '../pages/pageIndex';
import { PagePositionLabel } from '../pages/positionLabel';
import { useConfigStore } from '../stores/config';
import { useStatusStore } from '../stores/status';
import { onMenuChoice } from './menu';
import type { MenuItemConfig, Plugin, PluginContext } from './types';

/** How long a note about a move stays in the top bar. */
const NOTICE_MS = 4000;

/**
 * The Go menu: Go to Date, Previous and Next Page, Today and Open Link; and Toggle Task.
 * Moves run at once, not after the 100 ms debounce of the text plugins: a held key pages
 * through the note one page per repeat.
 */
export class GoPlugin implements Plugin {
  name = 'Go';
  description = 'Go to a date, step page by page, open links and tick tasks';
  menuItems: MenuItemConfig[] = [
    { id: 'go_to_date', title: 'Go to Date…', shortcut: 'CmdOrCtrl+G', submenu: 'Go' },
    { id: 'previous_page', title: 'Previous Page', shortcut: 'CmdOrCtrl+PageUp', submenu: 'Go' },
    { id: 'next_page', title: 'Next Page', shortcut: 'CmdOrCtrl+PageDown', submenu: 'Go' },
    { id: 'today', title: 'Today', shortcut: 'CmdOrCtrl+T', submenu: 'Go' },
    { id: 'open_link', title: 'Open Link', shortcut: 'CmdOrCtrl+Enter', submenu: 'Go' },
    { id: 'toggle_task', title: 'Toggle Task', shortcut: 'Shift+CmdOrCtrl+X', submenu: 'Edit' },
  ];

  context: PluginContext | null = null;
  // The calendar needs the pages only: half the reply on a note with an entry a page.
  readonly loader = new PageIndexLoader(
    (offset, limit) => listPageColumns(useConfigStore().filename, offset, limit, 'page'),
    noteInStep,
  );
  readonly goToDate = new GoToDateController({
    editor: () => this.editor,
    loader: this.loader,
    notify: (text) => useStatusStore().showNotice(text, NOTICE_MS),
  });
  private panel: App | null = null;
  positionLabel: PagePositionLabel | null = null;

  /** `newPage`: what New Dated Page does, for Today's offer. */
  constructor(private readonly newPage: (context: PluginContext) => void = () => {}) {}

  private get editor(): NoteEditor | null {
    return this.context?.editor ?? null;
  }

  async initialize(context: PluginContext): Promise<void> {
    this.context = context;
    const editor = context.editor;
    if (editor) {
      // The host lists the pages once; every change after, typed or taken in from outside,
      // is followed here from the lines it touched.
      if (editor.onLineChanges)
        editor.onLineChanges((changes, readLines) => {
          this.loader.changed(changes, readLines);
          if (!changes) this.listSoon();
        });
      else editor.on('input', () => this.loader.invalidate());
      this.listSoon();
      const structure = structureOf(editor);
      if (structure) structure.onOpenLink = (url) => void this.open(url);
      this.positionLabel = new PagePositionLabel(editor, this.loader);
    }
    this.mountPanel();
    const actions: Record<string, () => void> = {
      go_to_date: () => {
        // For the benchmark: from here to the calendar painted, and to its days marked.
        performance.mark('zent:go-requested');
        void this.goToDate.show();
      },
      previous_page: () => void this.step(-1),
      next_page: () => void this.step(1),
      today: () => void this.today(),
      open_link: () => this.openLinkAtCaret(),
      toggle_task: () => this.toggleTaskAtCaret(),
    };
    await Promise.all(this.menuItems.map((item) => onMenuChoice(item.id, actions[item.id])));
  }

  /**
   * Has the host list the pages once the note is painted, so that the first Go to Date
   * finds its days marked. A failure is said when the list is asked for.
   */
  private listSoon(): void {
    afterPaint(() => void this.loader.load().catch(() => {}));
  }

  private mountPanel(): void {
    if (this.panel) return;
    const container = document.createElement('div');
    container.className = 'go-date-container';
    document.body.appendChild(container);
    this.panel = createApp(GoToDatePanel, { controller: this.goToDate });
    this.panel.mount(container);
  }

  /** Previous (-1) or Next (1) Page: at once, unless the host must list the pages first. */
  async step(direction: 1 | -1): Promise<void> {
    const editor = this.editor;
    if (!editor) return;
    performance.mark('zent:page-step-requested');
    let line = stepPageNow(editor, direction, this.loader.current);
    if (line === 'over-budget') {
      try {
        line = await stepPage(editor, direction, this.loader);
      } catch (error) {
        useStatusStore().showNotice(`The pages could not be listed: ${errorText(error)}`, NOTICE_MS);
        return;
      }
    }
    if (line === null) {
      useStatusStore().showNotice(direction > 0 ? 'This is the last page' : 'This is the first page', NOTICE_MS);
      return;
    }
    showPage(editor, line);
    requestAnimationFrame(() => performance.mark('zent:page-stepped'));
  }

  /** Today's first page; with none, the offer of a new one, which is never made unasked. */
  async today(): Promise<void> {
    const editor = this.editor;
    if (!editor) return;
    const key = dayKey(dayOf(new Date()));
    let line: number | undefined;
    try {
      line = (await this.loader.load()).firstOfDay.get(key)?.line;
    } catch (error) {
      useStatusStore().showNotice(`The pages could not be listed: ${errorText(error)}`, NOTICE_MS);
      return;
    }
    if (line !== undefined) {
      showPage(editor, line);
      return;
    }
    this.offerNewPage();
  }

  private offerNewPage(): void {
    const old = document.querySelector('.today-offer');
    old?.remove();
    const offer = document.createElement('div');
    offer.className = 'today-offer popover-box';
    offer.setAttribute('role', 'alertdialog');
    offer.setAttribute('aria-label', 'No page for today');
    const text = document.createElement('span');
    text.textContent = 'There is no page for today yet.';
    const create = document.createElement('button');
    create.type = 'button';
    create.textContent = 'New Dated Page';
    const dismiss = document.createElement('button');
    dismiss.type = 'button';
    dismiss.textContent = 'Not Now';
    offer.append(text, create, dismiss);
    const close = () => {
      offer.remove();
      this.editor?.focus();
    };
    create.addEventListener('click', () => {
      close();
      if (this.context) this.newPage(this.context);
    });
    dismiss.addEventListener('click', close);
    offer.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
      }
    });
    document.body.appendChild(offer);
    create.focus();
  }

  openLinkAtCaret(): void {
    const editor = this.editor;
    const url = editor ? structureOf(editor)?.linkAt(editor.getCaret()) : null;
    if (!url) {
      useStatusStore().showNotice('There is no link at the caret', NOTICE_MS);
      return;
    }
    void this.open(url);
  }

  /** Opens an http, https or mailto address with the desktop's default application. */
  async open(url: string): Promise<void> {
    if (!/^(?:https?:\/\/|mailto:)/i.test(url)) return;
    try {
      await openUrl(url);
    } catch (error) {
      useStatusStore().showNotice(`Could not open ${url}: ${errorText(error)}`, NOTICE_MS);
    }
  }

  toggleTaskAtCaret(): void {
    const editor = this.editor;
    if (!editor) return;
    if (!structureOf(editor)?.toggleTask(editor.getCaret()))
      useStatusStore().showNotice('There is no task box on this line', NOTICE_MS);
  }
}
