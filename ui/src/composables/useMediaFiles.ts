import { ref, type Ref } from 'vue';
import { convertFileSrc } from '../bridge';
import type { MediaMatch } from '../bridge/protocol';
import type { PluginContext } from '../plugins/types';
import type { MediaFile } from './media';

const IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.gif'];

/** True when the file name ends with an image extension the panel can show, in any case. */
export function isImageFile(filename: string): boolean {
  const lower = filename.toLowerCase();
  return IMAGE_EXTENSIONS.some((ext) => lower.endsWith(ext));
}

/** The panel entries for the image files among the matches, in their order (duplicates kept). */
export function toMediaFiles(matches: readonly MediaMatch[]): MediaFile[] {
  return matches
    .filter((m) => isImageFile(m.filename))
    .map((m) => ({
      path: convertFileSrc(m.filename),
      name: m.filename.slice(m.filename.lastIndexOf('/') + 1),
    }));
}

/** The image files named in the visible part of the note, kept current from "mediaMatches". */
export function useMediaFiles(context: PluginContext): Ref<MediaFile[]> {
  const mediaFiles = ref<MediaFile[]>([]);
  context.on('mediaMatches', (payload) => {
    mediaFiles.value = toMediaFiles(Array.isArray(payload) ? (payload as MediaMatch[]) : []);
  });
  return mediaFiles;
}
