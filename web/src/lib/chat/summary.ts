// The summary of a processing run: asked of the language model, shown in the
// Summary editor of the meeting's open screen (when one is open) and stored.

import { saveSummary } from '$lib/files/noteFiles';
import type { NoteStatus } from '$lib/stores/app.svelte';
import { generate } from './generation.svelte';
import { summaryPromptTemplate, type PromptTranscript } from './prompts';

export interface SummaryTarget {
  /** Inserts the summary into the open screen's Summary editor; absent when the screen is gone. */
  showSummary?(markdown: string): void;
  /** The run is complete: the screen offers its results. */
  markProcessed?(): void;
}

export async function summarizeMeeting(
  slug: string,
  transcript: PromptTranscript | null,
  target: () => SummaryTarget | null,
  setStatus: (status: NoteStatus) => void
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
  }
}
