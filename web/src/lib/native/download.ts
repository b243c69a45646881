// Download plug-in: the bytes go straight to the target file; the page hears
// only progress. A failed download leaves no file behind.
import { createChannel } from './bridge';
import { invoke } from './commands';

export interface DownloadProgress {
  /** Bytes received since the previous message. */
  progress: number;
  /** The full size, 0 when the server gives none. */
  total: number;
}

export function download(
  url: string,
  filePath: string,
  onProgress: (progress: DownloadProgress) => void,
  headers: Record<string, string> = {}
): Promise<void> {
  const channel = createChannel<DownloadProgress>(onProgress);
  return invoke('plugin:upload|download', { url, filePath, headers, onProgress: channel });
}
