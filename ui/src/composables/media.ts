// What the media panel shows of each file.

export interface MediaFile {
  /** asset:// URL of the image. */
  path: string;
  /** File name shown under the thumbnail. */
  name: string;
}
