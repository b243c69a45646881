// Page-wide bookkeeping of recordings and their processing runs, which outlive
// the meeting screens that start them.

import { SvelteSet } from 'svelte/reactivity';
import { recordingState, type NoteStatus } from '$lib/stores/app.svelte';

/** Meetings whose stop, transcription or summary is still under way. */
export const processingSlugs = new SvelteSet<string>();

// Each start makes a new run; `noteStatus` tells the stage of the latest one,
// so an older run that ends later leaves it alone.
let latestRun = 0;
const runOfSlug = new Map<string, number>();

export function beginRun(slug: string): number {
  latestRun++;
  runOfSlug.set(slug, latestRun);
  return latestRun;
}

export function runOf(slug: string): number {
  return runOfSlug.get(slug) ?? beginRun(slug);
}

export function setRunStatus(run: number, status: NoteStatus): void {
  if (run === latestRun) recordingState.noteStatus = status;
}

// Microphone sends still in flight, by recording file: the stop waits for them
// so that no buffer arrives after the file is finalised.
const pendingAppends = new Map<string, Set<Promise<unknown>>>();

export function trackAppend(path: string, call: Promise<unknown>): void {
  let pending = pendingAppends.get(path);
  if (!pending) pendingAppends.set(path, (pending = new Set()));
  pending.add(call);
  void call.finally(() => pending.delete(call));
}

export async function appendsSettled(path: string): Promise<void> {
  const pending = pendingAppends.get(path);
  if (pending) await Promise.allSettled([...pending]);
}

// Transcriptions share their scratch folder under audio-recordings: one at a time.
let transcriptions: Promise<unknown> = Promise.resolve();

export function oneTranscriptionAtATime<T>(job: () => Promise<T>): Promise<T> {
  const run = transcriptions.then(job);
  transcriptions = run.catch(() => undefined);
  return run;
}
