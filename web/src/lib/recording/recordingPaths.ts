// Absolute paths of a meeting's recordings and of the transcription's inputs
// and outputs, under the app's local data folder (LD) and resource folder.

import { appLocalDataDir, join, resourceDir } from '$lib/native/path';

export const AUDIO_FOLDER = 'audio-recordings';

export interface RecordingPaths {
  micFilePath: string;
  sysFilePath: string;
}

/** The two recordings' file names in the recording folder. */
export function recordingFiles(slug: string): { mic: string; sys: string } {
  return { mic: `mic-${slug}.wav`, sys: `sys-${slug}.wav` };
}

export async function recordingPaths(slug: string): Promise<RecordingPaths> {
  const ld = await appLocalDataDir();
  const files = recordingFiles(slug);
  return {
    micFilePath: await join(ld, AUDIO_FOLDER, files.mic),
    sysFilePath: await join(ld, AUDIO_FOLDER, files.sys)
  };
}

/** The merged recording the player plays. */
export async function mergedRecordingPath(slug: string): Promise<string> {
  return join(await appLocalDataDir(), AUDIO_FOLDER, `${slug}.wav`);
}

export interface TranscriptionPaths {
  modelPath: string;
  denoiseModelPath: string;
  audioOutputPath: string;
  transcriptionOutputPath: string;
  tmpOutputPath: string;
}

export async function transcriptionPaths(slug: string): Promise<TranscriptionPaths> {
  const resources = await resourceDir();
  const ld = await appLocalDataDir();
  const recordings = await join(ld, AUDIO_FOLDER);
  const transcripts = await join(ld, 'transcriptions');
  return {
    modelPath: await join(ld, 'models/parakeet'),
    denoiseModelPath: await join(resources, 'assets/deepfilternet.onnx'),
    audioOutputPath: await join(recordings, `${slug}.wav`),
    transcriptionOutputPath: await join(transcripts, `${slug}.json`),
    tmpOutputPath: recordings
  };
}

export async function languageModelDir(): Promise<string> {
  return join(await appLocalDataDir(), 'models/qwen');
}
