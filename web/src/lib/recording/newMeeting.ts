// "New Meeting": refused while a meeting is being recorded, before anything is
// made, since the new meeting could not be recorded and would stay empty.

import { toast } from 'svelte-sonner';
import { insertNote } from '$lib/db/notesDatabase.svelte';
import { recordingState } from '$lib/stores/app.svelte';
import { ANOTHER_RECORDING_TEXT } from './recordingTexts';

/** Answers the rows added: 0 when refused or failed. */
export async function newMeeting(): Promise<number> {
  if (recordingState.isRunning) {
    toast.error(ANOTHER_RECORDING_TEXT);
    return 0;
  }
  return insertNote();
}
