import { error } from '@sveltejs/kit';
import { getNoteBySlug } from '$lib/db/notesDatabase.svelte';
import { isNewNote } from '$lib/files/noteFiles';
import { earlierRecording } from '$lib/recording/earlierRecording';
import type { PageLoad } from './$types';

export const NO_NOTE_MESSAGE = 'No Note Found, Either the data is corrputed or some error occured. Contact Support!';

export const load: PageLoad = async ({ url }) => {
  const slug = url.searchParams.get('slug') ?? '';
  // A new meeting starts recording at once; one whose notes file was never made
  // but that holds a recording opens as stored, so nothing is recorded over unasked.
  const newNote = (await isNewNote(slug)) && (await earlierRecording(slug)).length === 0;
  const currentNote = await getNoteBySlug(slug);
  console.log('new note:', newNote);
  if (!currentNote) error(404, NO_NOTE_MESSAGE);
  return { currentNote, newNote };
};
