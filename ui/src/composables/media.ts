// Shapes shared by the media panel, the scanner and the drop import.

export interface MediaFile {
  /** asset:// URL of the image. */
  path: string;
  /** File name shown under the thumbnail. */
  name: string;
}

export interface MediaMatch {
  filename: string;
  position: number;
  length: number;
}

export interface ScanResult {
  matches: MediaMatch[];
  scanned_range: { start: number; end: number };
}
