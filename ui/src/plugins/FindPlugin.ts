import { searchText, type SearchMatch, type SearchResult } from '../bridge/commands';
import { focusEditor, goToLine, type FocusTarget } from '../editor/geometry';
import { useConfigStore } from '../stores/config';
import { DebouncedPlugin } from './DebouncedPlugin';
import { onMenuChoice } from './menu';
import type { MenuItemConfig, PluginContext } from './types';

interface SearchUI {
  container: HTMLDivElement;
  input: HTMLInputElement;
  results: HTMLDivElement | null;
}

const ACTIVE_BORDER = '3px solid rgb(122, 113, 139)';

/** Escapes text for use inside markup; the find list itself is built from text nodes. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/**
 * The line as text nodes and `mark` elements around each occurrence of the query, case
 * ignored and every character taken literally.
 */
export function highlightedLine(line: string, query: string): Node[] {
  const nodes: Node[] = [];
  if (!query) return [document.createTextNode(line)];
  const pattern = new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'giu');
  let last = 0;
  for (const match of line.matchAll(pattern)) {
    const start = match.index;
    if (start > last) nodes.push(document.createTextNode(line.slice(last, start)));
    const mark = document.createElement('mark');
    mark.textContent = match[0];
    Object.assign(mark.style, { background: '#ffeb3b', color: '#000', padding: '1px 2px', borderRadius: '2px' });
    nodes.push(mark);
    last = start + match[0].length;
  }
  if (last < line.length) nodes.push(document.createTextNode(line.slice(last)));
  return nodes;
}

/** The find box: lists the note's matching lines and jumps to the chosen one. */
export class FindPlugin extends DebouncedPlugin {
  name = 'Find';
  description = 'Find text in the editor';
  menuItem: MenuItemConfig = { id: 'find', title: 'Find', shortcut: 'CmdOrCtrl+F', submenu: 'Edit' };

  context: PluginContext | null = null;
  searchUI: SearchUI | null = null;
  currentResults: SearchResult | null = null;
  activeResultIndex = 0;
  private beforeSearch: FocusTarget | undefined;
  private searchGeneration = 0;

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

    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'find-search-input';
    input.placeholder = 'Search...';
    input.setAttribute('autocomplete', 'off');
    input.setAttribute('autocapitalize', 'off');
    input.setAttribute('autocorrect', 'off');
    input.spellcheck = false;
    Object.assign(input.style, {
      padding: '8px 12px',
      border: '1px solid #ccc',
      borderRadius: '4px',
      background: 'var(--color-background)',
      color: 'var(--color-text)',
      fontSize: '13px',
      width: '200px',
      outline: 'none',
    });

    input.addEventListener('input', () => {
      const value = input.value;
      if (value.trim()) void this.performSearch(value);
      else this.clearResults();
    });
    input.addEventListener('keydown', (e) => this.onKeyDown(e));
    container.addEventListener('jumpToLine', (e) => {
      focusEditor(this.context?.editor, { line: (e as CustomEvent<number>).detail });
    });

    container.appendChild(input);
    document.body.appendChild(container);
    this.searchUI = { container, input, results: null };
  }

  private onKeyDown(e: KeyboardEvent): void {
    switch (e.key) {
      case 'Enter': {
        // The keyboard goes back to the editor: at the active match's line, or where the
        // caret was before the search when there is none.
        e.preventDefault();
        const line = this.currentResults?.matches?.[this.activeResultIndex]?.line_number;
        const back = line === undefined ? this.beforeSearch : { line };
        this.hideSearch();
        focusEditor(this.context?.editor, back);
        break;
      }
      case 'Escape': {
        // Cancels: the caret and the view go back to where they were before the search.
        e.preventDefault();
        const back = this.beforeSearch;
        this.hideSearch();
        focusEditor(this.context?.editor, back);
        break;
      }
      case 'ArrowDown':
        e.preventDefault();
        this.moveActiveResult(1);
        break;
      case 'ArrowUp':
        e.preventDefault();
        this.moveActiveResult(-1);
        break;
    }
  }

  showSearch(): void {
    if (!this.searchUI) return;
    const editor = this.context?.editor;
    // The first match is shown while typing, which moves the caret; Escape puts it back.
    if (editor && this.searchUI.container.style.display === 'none') {
      this.beforeSearch = { caret: editor.getCaret(), scrollTop: editor.scrollTop };
    }
    this.searchUI.container.style.display = 'block';
    this.searchUI.input.value = '';
    this.searchUI.input.focus();
    this.clearResults();
  }

  hideSearch(): void {
    if (!this.searchUI) return;
    this.searchUI.container.style.display = 'none';
    this.searchUI.input.value = '';
    this.clearResults();
  }

  clearResults(): void {
    if (this.searchUI?.results) {
      this.searchUI.results.remove();
      this.searchUI.results = null;
    }
    this.activeResultIndex = 0;
  }

  async performSearch(query: string): Promise<void> {
    const generation = ++this.searchGeneration;
    if (!query || !this.context) return;
    this.clearResults();
    try {
      const reply = await searchText(useConfigStore().filename, query, false);
      // Replies can arrive out of order; one for an older query must not replace a newer one.
      if (generation !== this.searchGeneration) return;
      this.currentResults = reply;
      this.displayResults(reply, query);
    } catch (error) {
      console.error('Search error:', error);
    }
  }

  displayResults(reply: SearchResult, query: string): void {
    const ui = this.searchUI;
    if (!ui || !reply || !Array.isArray(reply.matches)) return;
    const matches = reply.matches;
    const list = document.createElement('div');
    list.className = 'find-results';
    Object.assign(list.style, {
      background: 'rgb(48, 47, 50)',
      // The list is dark in both colour schemes; the page's text colour is unreadable on it
      // in the light one. A long list scrolls inside the window.
      color: '#e8e8e8',
      maxHeight: '70vh',
      border: '1px solid rgb(55, 55, 55)',
      borderRadius: '4px',
      marginTop: '5px',
      overflowY: 'auto',
      fontSize: '12px',
      zIndex: '11',
    });
    this.activeResultIndex = 0;

    if (matches.length === 0) {
      const none = document.createElement('div');
      none.textContent = 'No matches';
      Object.assign(none.style, { padding: '8px', color: '#999' });
      list.appendChild(none);
    } else {
      const header = document.createElement('div');
      header.textContent = `${reply.total_matches} match${reply.total_matches === 1 ? '' : 'es'}`;
      Object.assign(header.style, { padding: '4px 8px', fontWeight: 'bold' });
      list.appendChild(header);
      matches.forEach((match, index) => list.appendChild(this.resultItem(match, index, query, ui.container)));
    }

    if (ui.results) ui.results.remove();
    ui.container.appendChild(list);
    ui.results = list;

    const editor = this.context?.editor;
    if (matches.length > 0 && editor) {
      goToLine(editor, matches[0].line_number, { keepFocus: true });
      ui.input.focus();
    }
  }

  private resultItem(match: SearchMatch, index: number, query: string, container: HTMLElement): HTMLDivElement {
    const item = document.createElement('div');
    item.className = 'find-result-item';
    item.dataset.line = String(match.line_number);
    item.dataset.index = String(index);
    Object.assign(item.style, {
      padding: '16px 8px',
      cursor: 'pointer',
      borderLeft: index === this.activeResultIndex ? ACTIVE_BORDER : 'none',
    });
    const label = document.createElement('strong');
    label.textContent = `Line ${match.line_number}:`;
    item.append(label, ' ', ...highlightedLine(String(match.line_content ?? '').trim(), query));
    item.addEventListener('click', () => {
      container.dispatchEvent(new CustomEvent('jumpToLine', { detail: match.line_number }));
    });
    return item;
  }

  moveActiveResult(step: number): void {
    const matches = this.currentResults?.matches;
    if (!matches || matches.length === 0) return;
    const n = matches.length;
    this.activeResultIndex = (((this.activeResultIndex + step) % n) + n) % n;
    const items = this.searchUI?.results?.querySelectorAll<HTMLElement>('.find-result-item') ?? [];
    items.forEach((item, i) => {
      item.style.borderLeft = i === this.activeResultIndex ? ACTIVE_BORDER : 'none';
    });
    this.jumpToActiveResult(true);
  }

  jumpToActiveResult(keepFocus = false): void {
    const match = this.currentResults?.matches?.[this.activeResultIndex];
    const editor = this.context?.editor;
    if (!match || !editor) return;
    goToLine(editor, match.line_number, { keepFocus });
    if (keepFocus) this.searchUI?.input.focus();
  }
}
