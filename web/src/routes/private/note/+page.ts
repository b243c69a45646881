import { error } from '@sveltejs/kit';
import { getNoteBySlug } from '$lib/db/notesDatabase.svelte';
import { isNewNote } from '$lib/files/noteFiles';
import type { PageLoad } from './$types';

export const NO_NOTE_MESSAGE =
  'No Note Found, Either the data is corrputed or some error occured. Contact Support!';

export const load: PageLoad = async ({ url }) => {
  const slug = url.searchParams.get('slug') ?? '';
  const newNote = await isNewNote(slug);
  const currentNote = await getNoteBySlug(slug);
  console.log('new note:', newNote);
  if (!currentNote) error(404, NO_NOTE_MESSAGE);
  return { currentNote, newNote };
};
