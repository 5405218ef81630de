import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { listen } from '../bridge';
import type { HostEvent } from '../bridge/protocol';
import DragDropOverlay from './DragDropOverlay.vue';
import MediaPanel from './MediaPanel.vue';

vi.mock('../bridge', () => ({ invokeCoded: vi.fn(), listen: vi.fn() }));

let handlers: Record<string, (e: HostEvent) => void> = {};
const unlisten = vi.fn();

beforeEach(() => {
  handlers = {};
  unlisten.mockReset();
  vi.mocked(listen).mockImplementation(async (event, handler) => {
    handlers[event] = handler as (e: HostEvent) => void;
    return unlisten;
  });
});
afterEach(() => {
  vi.clearAllMocks();
});

describe('DragDropOverlay', () => {
  const dropEvent = { event: 'drag-drop', payload: { paths: ['/tmp/a.png'], position: { x: 3, y: 4 } } };

  it('shows the indicator while dragging and hands the drop to the plugin host', async () => {
    const pluginManager = { emit: vi.fn() };
    const wrapper = mount(DragDropOverlay, { props: { pluginManager: pluginManager as never } });
    await flushPromises();
    expect(vi.mocked(listen).mock.calls.map(([e]) => e)).toEqual(['drag-drop', 'drag-enter', 'drag-leave']);
    expect(wrapper.find('.drag-indicator').exists()).toBe(false);

    handlers['drag-enter']({ event: 'drag-enter', payload: null });
    await wrapper.vm.$nextTick();
    expect(wrapper.classes()).toContain('is-dragging');
    expect(wrapper.find('.drag-indicator').text()).toBe('Release to add media');

    handlers['drag-leave']({ event: 'drag-leave', payload: null });
    await wrapper.vm.$nextTick();
    expect(wrapper.classes()).not.toContain('is-dragging');

    handlers['drag-enter']({ event: 'drag-enter', payload: null });
    handlers['drag-drop'](dropEvent);
    await wrapper.vm.$nextTick();
    expect(pluginManager.emit).toHaveBeenCalledWith('drop', dropEvent);
    expect(wrapper.find('.drag-indicator').exists()).toBe(false);

    wrapper.unmount();
    expect(unlisten).toHaveBeenCalledTimes(3);
  });

  it('ignores a drop before the plugin host exists', async () => {
    const wrapper = mount(DragDropOverlay, { props: { pluginManager: {} } });
    await flushPromises();
    handlers['drag-enter']({ event: 'drag-enter', payload: null });
    expect(() => handlers['drag-drop'](dropEvent)).not.toThrow();
    await wrapper.vm.$nextTick();
    expect(wrapper.classes()).not.toContain('is-dragging');
  });

  it('cancels the page default of a drop', async () => {
    const wrapper = mount(DragDropOverlay, { props: { pluginManager: {} } });
    for (const type of ['dragover', 'dragleave', 'drop']) {
      const e = new Event(type, { cancelable: true, bubbles: true });
      wrapper.element.dispatchEvent(e);
      expect(e.defaultPrevented).toBe(true);
    }
  });
});

describe('MediaPanel', () => {
  it('shows each file as an image with its name under it, in order', () => {
    const mediaFiles = [
      { path: 'asset://localhost/%2Fm%2Fa.png', name: 'a.png' },
      { path: 'asset://localhost/%2Fm%2Fa.png', name: 'a.png' },
      { path: 'asset://localhost/%2Fm%2F%3Cb%3E.gif', name: '<b>.gif' },
    ];
    const wrapper = mount(MediaPanel, { props: { mediaFiles } });
    const items = wrapper.findAll('.media-panel > .media-item');
    expect(items.map((i) => i.find('img.media-image').attributes('src'))).toEqual(mediaFiles.map((f) => f.path));
    expect(items.map((i) => i.find('.media-filename').text())).toEqual(['a.png', 'a.png', '<b>.gif']);
  });
});
