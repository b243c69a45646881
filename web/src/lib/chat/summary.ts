// The summary of a processing run: asked of the language model, shown in the
// Summary editor of the meeting's open screen (when one is open) and stored.

import { toastFailure } from '$lib/errors';
import { saveSummary } from '$lib/files/noteFiles';
import type { MeetingStatus } from '$lib/stores/app.svelte';
import { generate } from './generation.svelte';
import { summaryPromptTemplate, type PromptTranscript } from './prompts';

export interface SummaryTarget {
  /** Inserts the summary into the open screen's Summary editor; absent when the screen is gone. */
  showSummary?(markdown: string): void;
  /** The run is complete, or its summary failed: the screen offers what was made. */
  markProcessed?(): void;
}

export const SUMMARY_FAILED_TEXT = 'Summary failed';

export async function summarizeMeeting(
  slug: string,
  transcript: PromptTranscript | null,
  target: () => SummaryTarget | null,
  setStatus: (status: MeetingStatus) => void
): Promise<void> {
  setStatus('summarizing');
  try {
    const summary = await generate(summaryPromptTemplate(transcript));
    console.log('LLM generation complete');
    target()?.showSummary?.(summary);
    await saveSummary(slug, summary);
    setStatus('completed');
    target()?.markProcessed?.();
  } catch (error) {
    console.error('Failed to summarize', error);
    setStatus('failed');
    toastFailure(SUMMARY_FAILED_TEXT, error);
    // The transcript and the merged recording are there all the same.
    target()?.markProcessed?.();
  }
}
