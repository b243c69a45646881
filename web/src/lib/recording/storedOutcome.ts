// How far a meeting's processing got, read from its files, so a failed or
// cut-short run (a failed start, a failed step, a quit, a full disk) is known
// after a restart and its failed step can be run again: no sound recorded and
// no transcript, recordings without a transcript, or a transcript without a
// summary.

import { notePaths } from '$lib/files/noteFiles';
import { BaseDirectory, readTextFile } from '$lib/native/fs';
import { holdsMoreThan, WAV_HEADER_BYTES } from './earlierRecording';
import { AUDIO_FOLDER, recordingFiles } from './recordingPaths';

export type StoredOutcome = 'unrecorded' | 'untranscribed' | 'unsummarised' | 'processed';

export async function storedOutcome(slug: string): Promise<StoredOutcome> {
  if (await holdsMoreThan(notePaths.transcript(slug), 0)) {
    if (await holdsMoreThan(notePaths.summary(slug), 0)) return 'processed';
    // A transcript cut short (a full disk, a quit while it was written) cannot
    // be opened or summarised: the transcription is the step to run again.
    if (await readsAsTranscript(slug)) return 'unsummarised';
  }
  const files = recordingFiles(slug);
  for (const file of [files.mic, files.sys])
    if (await holdsMoreThan(`${AUDIO_FOLDER}/${file}`, WAV_HEADER_BYTES)) return 'untranscribed';
  return 'unrecorded';
}

/** A read that fails is passed on; only text that is no JSON object answers false. */
async function readsAsTranscript(slug: string): Promise<boolean> {
  const text = await readTextFile(notePaths.transcript(slug), { baseDir: BaseDirectory.AppLocalData });
  try {
    const document: unknown = JSON.parse(text);
    return typeof document === 'object' && document !== null;
  } catch {
    return false;
  }
}

/**
 * Whether the meeting's last run failed or was cut short. Every meeting is
 * recorded as it is made, so one with no sound and no transcript is a
 * recording that never happened: it has nothing to run again, only a new
 * recording to offer.
 */
export function failedOnDisk(outcome: StoredOutcome): boolean {
  return outcome !== 'processed';
}

/** The step to run again for an outcome, or null. */
export function stepToRetry(outcome: StoredOutcome): 'transcription' | 'summary' | null {
  if (outcome === 'untranscribed') return 'transcription';
  return outcome === 'unsummarised' ? 'summary' : null;
}
