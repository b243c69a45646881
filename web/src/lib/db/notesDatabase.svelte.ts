// The meeting database "notes.db", reached through the SQL plug-in. Rows are
// only added and retitled. Only createTables passes its failure on; the other
// operations log it and answer a fixed value.
import { goto } from '$app/navigation';
import { Database, type QueryResult } from '$lib/native/sql';
import {
  CREATE_TRANSCRIPTIONS,
  CREATE_WORKSPACES,
  INSERT_NOTE,
  SELECT_NOTES,
  SELECT_NOTE_BY_SLUG,
  UPDATE_NOTE_TITLE
} from './schema';
import { localDateTime, sha256Hex } from './slug';

export const DATABASE = 'sqlite:notes.db';

export interface NoteRow {
  id: number;
  title: string;
  /** Local time, YYYY-MM-DD HH:MM:SS. */
  datetime: string;
  category: string;
  slug: string;
  json_data: string | null;
  created_at: string;
}

/** Optional details of a new meeting; stored whole as `json_data`. */
export interface NoteDetails {
  title?: string;
  eventData?: { attendees: unknown[] };
  [key: string]: unknown;
}

export interface NotesStore {
  notes: NoteRow[];
}

export const notesStore: NotesStore = $state({ notes: [] });

let connection: Database | null = null;

async function db(): Promise<Database> {
  connection ??= await Database.load(DATABASE);
  return connection;
}

export async function createTables(): Promise<QueryResult> {
  try {
    const database = await db();
    await database.execute(CREATE_WORKSPACES);
    return await database.execute(CREATE_TRANSCRIPTIONS);
  } catch (error) {
    console.error('Error creating table:', error);
    throw error;
  }
}

// Loads can overlap (the list's own and the one after a retitle); the one
// started last holds the newest rows, so an older answer never replaces it.
let latestFetch = 0;

export async function fetchNotes(): Promise<NotesStore | NoteRow[]> {
  const fetch = ++latestFetch;
  try {
    const rows = await (await db()).select<NoteRow>(SELECT_NOTES);
    if (fetch === latestFetch) notesStore.notes = rows;
    return notesStore;
  } catch (error) {
    console.error('Error fetching data:', error);
    return [];
  }
}

export async function insertNote(details?: NoteDetails, now: Date = new Date()): Promise<number> {
  try {
    const count = notesStore.notes.length;
    const title = details?.title ? details.title : `New Meeting Note #${count + 1}`;
    const datetime = localDateTime(now);
    const database = await db();
    const slug = await sha256Hex(datetime);
    const jsonData = details ? JSON.stringify(details) : null;
    const result = await database.execute(INSERT_NOTE, [title, datetime, 'default', slug, jsonData]);
    await fetchNotes();
    void goto('/private/note?slug=' + slug);
    return result.rowsAffected;
  } catch (error) {
    console.error('Error inserting data:', error);
    return 0;
  }
}

export async function getNoteBySlug(slug: string): Promise<NoteRow | null> {
  try {
    const rows = await (await db()).select<NoteRow>(SELECT_NOTE_BY_SLUG, [slug]);
    return rows[0] ?? null;
  } catch (error) {
    console.error('Error fetching data by ID:', error);
    return null;
  }
}

export async function updateNoteTitle(slug: string, title: string): Promise<number> {
  try {
    const result = await (await db()).execute(UPDATE_NOTE_TITLE, [title, slug]);
    await fetchNotes();
    return result.rowsAffected;
  } catch (error) {
    console.error('Error updating note title:', error);
    return 0;
  }
}

export const notesDatabase = { createTables, fetchNotes, insertNote, getNoteBySlug, updateNoteTitle };
