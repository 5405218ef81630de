import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeEditor } from '../test/fakeEditor';
import { LABEL_MS, PagePositionLabel } from './positionLabel';
import { PageIndexLoader } from './pageIndex';

const divider = '_'.repeat(80);

describe('the label of the page in view', () => {
  afterEach(() => vi.useRealTimers());

  it('names the day of the page above the view while it scrolls, and fades once scrolling stops', async () => {
    vi.useFakeTimers();
    const lines = ['intro', ...Array(30).fill('x'), 'Mar 4, 2026          9:00 AM', divider, ...Array(60).fill('y')];
    const editor = new FakeEditor(lines.join('\n'), 200);
    document.body.appendChild(editor.dom);
    const label = new PagePositionLabel(editor, new PageIndexLoader(async () => ({ line_numbers: [], dates: [], times: [], total_headings: 0 })));
    const shown = () => label.element.classList.contains('page-position-shown');

    editor.scrollTop = 20 * 10; // above every page
    await vi.advanceTimersByTimeAsync(20);
    expect(shown()).toBe(false);

    editor.scrollTop = 20 * 50;
    await vi.advanceTimersByTimeAsync(20);
    expect(shown()).toBe(true);
    expect(label.element.textContent).toBe('Mar 4, 2026');

    await vi.advanceTimersByTimeAsync(LABEL_MS + 20);
    expect(shown()).toBe(false);
  });
});
