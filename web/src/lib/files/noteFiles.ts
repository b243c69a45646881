// The page's files under the app's local data folder (LD): the folder layout,
// the per-meeting notes, summary and chat files, the transcript the native
// side writes, and the two questions that steer navigation.
import { BaseDirectory, create, exists, mkdir, readTextFile, remove, rename, writeTextFile } from '$lib/native/fs';
import { appLocalDataDir, join } from '$lib/native/path';

const LD = { baseDir: BaseDirectory.AppLocalData };

export const FOLDERS = {
  notes: 'notes',
  audio: 'audio-recordings',
  transcriptions: 'transcriptions',
  models: 'models',
  tmp: 'tmp'
} as const;

export interface ChatMessage {
  /** A random version-4 UUID. */
  id: string;
  role: 'user' | 'assistant';
  text: string;
  /** Milliseconds since the epoch. */
  createdAt: number;
}

/** Paths relative to LD. */
export const notePaths = {
  note: (slug: string) => `notes/${slug}_note.html`,
  summary: (slug: string) => `notes/${slug}_summary.html`,
  chat: (slug: string) => `notes/${slug}_chat.json`,
  transcript: (slug: string) => `transcriptions/${slug}.json`
};

export async function initAppDirectories(): Promise<void> {
  const wanted = [FOLDERS.notes, FOLDERS.audio, FOLDERS.transcriptions, FOLDERS.models];
  const present = new Map<string, boolean>();
  for (const folder of wanted) present.set(folder, await exists(folder, LD));
  for (const folder of [FOLDERS.notes, FOLDERS.transcriptions, FOLDERS.audio, FOLDERS.models])
    if (!present.get(folder)) await mkdir(folder, { ...LD, recursive: true });
}

export async function createNoteFiles(slug: string): Promise<void> {
  try {
    for (const path of [
      notePaths.chat(slug),
      notePaths.summary(slug),
      notePaths.note(slug),
      notePaths.transcript(slug)
    ])
      await create(path, LD);
  } catch (error) {
    console.error('Unable to create new note file: ', error);
  }
}

async function existsUnderLD(...parts: string[]): Promise<boolean> {
  return exists(await join(await appLocalDataDir(), ...parts));
}

export async function isNewNote(slug: string): Promise<boolean> {
  return !(await existsUnderLD(notePaths.note(slug)));
}

export async function modelsPresent(): Promise<boolean> {
  const parakeet = await existsUnderLD(FOLDERS.models, 'parakeet');
  const qwen = await existsUnderLD(FOLDERS.models, 'qwen');
  return parakeet && qwen;
}

// Each write's own file beside its target, so writes in flight at once never share one.
let partFiles = 0;

/**
 * Replaces the file's text as a whole. The text goes to a file beside it that
 * is then renamed over it: a write that fails part-way (a full disk) leaves the
 * file as it was instead of cut short, and the last write to finish wins whole.
 */
async function replaceText(path: string, text: string): Promise<void> {
  const part = `${path}.${++partFiles}.part`;
  try {
    await writeTextFile(part, text, LD);
  } catch (error) {
    await remove(part, LD).catch(() => undefined);
    throw error;
  }
  await rename(part, path, LD);
}

export function saveNote(slug: string, html: string): Promise<void> {
  return replaceText(notePaths.note(slug), html);
}

export function saveSummary(slug: string, summary: string): Promise<void> {
  return replaceText(notePaths.summary(slug), summary);
}

export function saveChat(slug: string, chat: ChatMessage[]): Promise<void> {
  return replaceText(notePaths.chat(slug), JSON.stringify(chat));
}

export async function loadTranscript<T = unknown>(slug: string): Promise<T> {
  return JSON.parse(await readTextFile(notePaths.transcript(slug), LD)) as T;
}

export function loadSummary(slug: string): Promise<string> {
  return readTextFile(notePaths.summary(slug), LD);
}

export function loadNotes(slug: string): Promise<string> {
  return readTextFile(notePaths.note(slug), LD);
}

export const noteFiles = {
  initAppDirectories,
  createNoteFiles,
  isNewNote,
  modelsPresent,
  saveNote,
  saveSummary,
  saveChat,
  loadTranscript,
  loadSummary,
  loadNotes
};
