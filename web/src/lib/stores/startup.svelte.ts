// The start-up hook's outcome. A failed folder or table step leaves the page
// with an error view instead of a blank window.
import { checkPermissions } from '$lib/permissions/permissions';
import { createTables } from '$lib/db/notesDatabase.svelte';
import { initAppDirectories } from '$lib/files/noteFiles';
import { authStore } from './auth.svelte';
import { isWindows } from './platform';

export interface StartupState {
  /** The message of the failed step, or null. */
  error: string | null;
}

export const startupState: StartupState = $state({ error: null });

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function runStartup(): Promise<void> {
  await authStore.init();
  if (!(await isWindows())) await checkPermissions();
  try {
    await initAppDirectories();
    await createTables();
  } catch (error) {
    console.error('Start-up failed:', error);
    startupState.error = errorText(error);
  }
}
