// What a new recording of a meeting would replace. Starting one truncates both
// recording files at once, and its processing writes the transcript and the
// summary anew, so the user is asked first when any of them holds something.

import { notePaths } from '$lib/files/noteFiles';
import { BaseDirectory, exists, stat } from '$lib/native/fs';
import { AUDIO_FOLDER, recordingFiles } from './recordingPaths';

// The recordings' extensible WAV header: a file no longer than it holds no sound.
export const WAV_HEADER_BYTES = 68;
const LD = { baseDir: BaseDirectory.AppLocalData };

/** The file exists and is longer than `bytes`. */
export async function holdsMoreThan(path: string, bytes: number): Promise<boolean> {
  if (!(await exists(path, LD))) return false;
  return (await stat(path, LD)).size > bytes;
}

/** The names of what the meeting already has, in the order a sentence lists them; empty for none. */
export async function earlierRecording(slug: string): Promise<string[]> {
  const files = recordingFiles(slug);
  const candidates: Array<[string, string, number]> = [
    ['the microphone recording', `${AUDIO_FOLDER}/${files.mic}`, WAV_HEADER_BYTES],
    ['the system-audio recording', `${AUDIO_FOLDER}/${files.sys}`, WAV_HEADER_BYTES],
    ['the transcript', notePaths.transcript(slug), 0],
    ['the summary', notePaths.summary(slug), 0]
  ];
  const present: string[] = [];
  for (const [name, path, emptySize] of candidates) if (await holdsMoreThan(path, emptySize)) present.push(name);
  return present;
}

/** "a", "a and b", "a, b and c". */
export function listText(names: string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
}
