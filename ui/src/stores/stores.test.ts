import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';

const bridge = vi.hoisted(() => ({ invokeCoded: vi.fn() }));
vi.mock('../bridge', () => bridge);

import { useStatusStore } from './status';
import { useConfigStore } from './config';
import { hostFailure } from '../test/context';
import { HostError } from '../bridge/errors';

beforeEach(() => {
  setActivePinia(createPinia());
  vi.resetAllMocks();
});

describe('status store', () => {
  it('starts empty, with three zeroed statistics', () => {
    const status = useStatusStore();
    expect(status.saveStatus).toBe('');
    expect(status.error).toBe('');
    expect(status.fileLoaded).toBe(false);
    expect(status.telemetry).toBe('');
    expect(status.lineCount).toBeUndefined();
    expect(status.notesWritable).toBe(false);
    expect(Object.keys(status.stats).sort()).toEqual(['blank-page', 'editor-keydown', 'saveAll']);
    expect(status.stats.saveAll).toEqual({ sum: 0, count: 0, avg: 0, last: 0 });
  });

  it('updateStat keeps fractions in sum and avg and rounds last, halves upward', () => {
    const status = useStatusStore();
    const samples: [number, Partial<{ sum: number; count: number; avg: number; last: number }>][] = [
      [16.5, { sum: 16.5, count: 1, avg: 16.5, last: 17 }],
      [3.49, { sum: 19.99, count: 2, avg: 9.995, last: 3 }],
      [0.5, { count: 3, last: 1 }],
      [2, { count: 4, last: 2 }],
    ];
    for (const [ms, expected] of samples) {
      status.updateStat('editor-keydown', ms);
      const entry = status.stats['editor-keydown'];
      for (const [key, value] of Object.entries(expected)) expect(entry[key as keyof typeof entry]).toBeCloseTo(value, 10);
    }
    expect(status.stats.saveAll.count).toBe(0);
  });

  it('each setter replaces its field', () => {
    const status = useStatusStore();
    status.setSaveStatus('Save failed');
    status.setError('boom');
    status.setFileLoaded(true);
    status.setLineCount(3);
    status.setTelemetry('t');
    status.setNotesWritable(true);
    expect([status.saveStatus, status.error, status.fileLoaded, status.lineCount, status.telemetry, status.notesWritable]).toEqual([
      'Save failed', 'boom', true, 3, 't', true,
    ]);
  });
});

/**
 * Plays the host: the path service answers from `documents` (a string, or an error to
 * reject with), every other command with `reply`.
 */
function host({ documents = '/d' as string | { error: string }, reply = (): unknown => ({ message: 'ok' }) } = {}) {
  bridge.invokeCoded.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === 'shell:path.document_dir') {
      if (typeof documents !== 'string') throw documents.error;
      return documents;
    }
    if (cmd === 'shell:path.join') return (args.parts as string[]).join('/');
    return reply();
  });
}

/** The calls of commands other than the path service. */
const commandCalls = () => bridge.invokeCoded.mock.calls.filter(([cmd]) => !String(cmd).startsWith('shell:path.'));

describe('config store', () => {
  it('makes Documents/ZENT the working directory: creates it, then tells the host', async () => {
    host({ documents: '/home/u/Documents' });
    const config = useConfigStore();
    expect([config.filename, config.isInitialized, config.inspectorEnabled, config.debugMode]).toEqual(['notes.txt', false, false, false]);
    await config.setWorkingDirectory();
    expect(bridge.invokeCoded).toHaveBeenCalledWith('shell:path.join', { parts: ['/home/u/Documents', 'ZENT'] });
    expect(commandCalls()).toEqual([
      ['ensure_directory_exists', { path: '/home/u/Documents/ZENT' }],
      ['set_directory', { path: '/home/u/Documents/ZENT' }],
    ]);
    expect(config.workingDirectory).toBe('/home/u/Documents/ZENT');
    expect(config.isInitialized).toBe(true);
  });

  it('sets the folder up once, however often it is asked: start-up asks before the app mounts, the app again', async () => {
    host();
    const config = useConfigStore();
    const first = config.setWorkingDirectory();
    const second = config.setWorkingDirectory();
    await Promise.all([first, second]);
    await config.setWorkingDirectory();
    expect(commandCalls().map(([cmd]) => cmd)).toEqual(['ensure_directory_exists', 'set_directory']);
    expect(bridge.invokeCoded.mock.calls.filter(([cmd]) => cmd === 'shell:path.document_dir')).toHaveLength(1);
    expect(config.isInitialized).toBe(true);
  });

  it('on a refused command logs, stays uninitialised and fails with the same error', async () => {
    host({
      reply: () => {
        throw hostFailure('os_error', 'Permission denied (os error 13)');
      },
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const config = useConfigStore();
    const refused = new HostError('Permission denied (os error 13)', 'os_error');
    await expect(config.setWorkingDirectory()).rejects.toEqual(refused);
    expect(log).toHaveBeenCalledWith('Failed to set working directory:', refused);
    expect(commandCalls()).toHaveLength(1);
    expect(config.isInitialized).toBe(false);
    expect(config.workingDirectory).toBe('');
    expect(config.setupFailure).toBe('The notes folder /d/ZENT cannot be used: Permission denied (os error 13)');
  });

  it('names the Documents folder when it cannot be found', async () => {
    host({ documents: { error: 'No home folder' } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const config = useConfigStore();
    await expect(config.setWorkingDirectory()).rejects.toBe('No home folder');
    expect(config.setupFailure).toBe('The Documents folder cannot be found: No home folder');
  });

  it('the two display switches', () => {
    const config = useConfigStore();
    config.setInspectorEnabled(true);
    config.setDebugMode(true);
    expect([config.inspectorEnabled, config.debugMode]).toEqual([true, true]);
  });
});
