import { exists, remove } from '$lib/native/fs';

// The model archives, fetched in this order.
export interface ModelArchive {
  name: string;
  /** Folder under models/ that the archive unpacks into. */
  folder: string;
}

export const MODEL_ARCHIVES: readonly ModelArchive[] = [
  { name: 'parakeet.zip', folder: 'parakeet' },
  { name: 'qwen.zip', folder: 'qwen' }
];

export function describeFailure(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Removes a file or folder if it is there; a failure is only logged. */
export async function removeQuietly(path: string, recursive = false): Promise<void> {
  try {
    if (await exists(path)) await remove(path, { recursive });
  } catch (error) {
    console.error('Failed to remove', path, error);
  }
}
