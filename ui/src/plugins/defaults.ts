import { CursorPositionPlugin } from './CursorPositionPlugin';
import { DatedBlankPagePlugin } from './DatedBlankPagePlugin';
import { FindPlugin } from './FindPlugin';
import { GoPlugin } from './GoPlugin';
import { HistoryPlugin } from './HistoryPlugin';
import { MediaScannerPlugin } from './MediaScannerPlugin';
import { SpacesForTabPlugin } from './SpacesForTabPlugin';
import { TimeEntryPlugin } from './TimeEntryPlugin';
import type { Plugin } from './types';

/** The default plugins, in the order they are registered. */
export function createDefaultPlugins(): Plugin[] {
  const datedPage = new DatedBlankPagePlugin();
  return [
    new CursorPositionPlugin(),
    datedPage,
    new MediaScannerPlugin(),
    new SpacesForTabPlugin(),
    new TimeEntryPlugin(),
    new FindPlugin(),
    new HistoryPlugin(),
    // Today offers a new dated page when there is none.
    new GoPlugin((context) => datedPage.debouncedPerform(context)),
  ];
}
