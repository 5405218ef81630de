import { CursorPositionPlugin } from './CursorPositionPlugin';
import { DatedBlankPagePlugin } from './DatedBlankPagePlugin';
import { FindPlugin } from './FindPlugin';
import { HistoryPlugin } from './HistoryPlugin';
import { MediaScannerPlugin } from './MediaScannerPlugin';
import { SpacesForTabPlugin } from './SpacesForTabPlugin';
import { TimeEntryPlugin } from './TimeEntryPlugin';
import type { Plugin } from './types';

/** The default plugins, in the order they are registered. */
export function createDefaultPlugins(): Plugin[] {
  return [
    new CursorPositionPlugin(),
    new DatedBlankPagePlugin(),
    new MediaScannerPlugin(),
    new SpacesForTabPlugin(),
    new TimeEntryPlugin(),
    new FindPlugin(),
    new HistoryPlugin(),
  ];
}
