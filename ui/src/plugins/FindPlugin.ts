import { createApp, watch, type App } from 'vue';
import { searchTextPage } from '../bridge/commands';
import FindPanel from '../components/FindPanel.vue';
import { FindController } from '../find/findController';
import { noteInStep } from '../editor/outsideChanges';
import { useConfigStore } from '../stores/config';
import { debouncePerform } from './debounce';
import { onMenuChoice } from './menu';
import type { MenuItemConfig, Plugin, PluginContext } from './types';

interface SearchUI {
  container: HTMLDivElement;
  input: HTMLInputElement;
  /** The result list on display, if any. */
  readonly results: HTMLDivElement | null;
}

/** Escapes text for use inside markup; the find list itself is built from text nodes. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The find box: lists the note's matching lines and jumps to the chosen one. */
export class FindPlugin implements Plugin {
  name = 'Find';
  description = 'Find text in the editor';
  menuItem: MenuItemConfig = { id: 'find', title: 'Find', shortcut: 'CmdOrCtrl+F', submenu: 'Edit' };
  readonly debouncedPerform = debouncePerform(this);

  context: PluginContext | null = null;
  searchUI: SearchUI | null = null;
  private panel: App | null = null;

  readonly controller = new FindController({
    // The box asks for a page at a time; the config store is read when a search starts.
    // The host searches the disk, so the note there is brought in step with the editor first.
    search: async (query, offset, limit) => {
      await noteInStep();
      return searchTextPage(useConfigStore().filename, query, offset, limit);
    },
    editor: () => this.context?.editor ?? null,
  });

  /** The last reply's matches, kept when the list is cleared or the box closed. */
  get currentResults() {
    return this.controller.state.results;
  }

  get activeResultIndex(): number {
    return this.controller.state.activeIndex;
  }

  async initialize(context: PluginContext): Promise<void> {
    this.context = context;
    this.createSearchUI();
    await onMenuChoice(this.menuItem.id, () => this.debouncedPerform(context));
  }

  perform(): void {
    this.showSearch();
  }

  createSearchUI(): void {
    if (this.searchUI) return;
    // Styles go through style properties: the page's policy refuses style attributes.
    const container = document.createElement('div');
    container.className = 'find-search-container';
    Object.assign(container.style, {
      position: 'absolute',
      top: '10px',
      right: '20px',
      zIndex: '1000',
      display: 'none',
      textAlign: 'right',
      width: '400px',
    });
    container.addEventListener('jumpToLine', (e) => this.controller.jumpTo((e as CustomEvent<number>).detail));
    document.body.appendChild(container);

    this.panel = createApp(FindPanel, { controller: this.controller });
    this.panel.mount(container);
    watch(
      () => this.controller.state.open,
      (open) => (container.style.display = open ? 'block' : 'none'),
      { flush: 'sync' },
    );
    this.searchUI = {
      container,
      input: container.querySelector<HTMLInputElement>('.find-search-input')!,
      get results() {
        return container.querySelector<HTMLDivElement>('.find-results');
      },
    };
  }

  showSearch(): void {
    this.controller.show();
  }

  hideSearch(): void {
    this.controller.hide();
  }

  clearResults(): void {
    this.controller.clearResults();
  }

  performSearch(query: string): Promise<void> {
    return this.controller.performSearch(query);
  }

  moveActiveResult(step: number): void {
    this.controller.moveActiveResult(step);
  }

  jumpToActiveResult(keepFocus = false): void {
    this.controller.jumpToActiveResult(keepFocus);
  }
}
