// Page-wide bookkeeping of recordings and their processing runs, which outlive
// the meeting screens that start them.

import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import { recordingState, type MeetingStatus } from '$lib/stores/app.svelte';

/** Meetings whose stop, transcription or summary is still under way. */
export const processingSlugs = new SvelteSet<string>();

// Each start makes a new run. Every meeting shows the stage of its own latest
// run; the shared `noteStatus` follows the latest run of all, so an older run
// that ends later leaves it alone.
let latestRun = 0;
const runOfSlug = new Map<string, number>();
const statusOfSlug = new SvelteMap<string, MeetingStatus>();

export function beginRun(slug: string): number {
  latestRun++;
  runOfSlug.set(slug, latestRun);
  return latestRun;
}

export function runOf(slug: string): number {
  return runOfSlug.get(slug) ?? beginRun(slug);
}

// Meetings whose files show a run that failed or was cut short in an earlier
// page life; a run in this page life says more.
const failedOnDisk = new SvelteSet<string>();

/** Notes what the meeting's files say of its last run. */
export function learnStoredFailure(slug: string, failed: boolean): void {
  if (failed) failedOnDisk.add(slug);
  else failedOnDisk.delete(slug);
}

/** "idle" for a meeting with no run in this page life and none failed on disk. */
export function meetingStatus(slug: string): MeetingStatus {
  return statusOfSlug.get(slug) ?? (failedOnDisk.has(slug) ? 'failed' : 'idle');
}

export function setRunStatus(slug: string, run: number, status: MeetingStatus): void {
  if (runOfSlug.get(slug) === run) statusOfSlug.set(slug, status);
  if (run === latestRun && status !== 'failed') recordingState.noteStatus = status;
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
