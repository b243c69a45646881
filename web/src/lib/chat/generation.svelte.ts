// One language-model generation at a time across the whole page: the
// "llm-chunk" events carry no identity of the request that caused them, so two
// answers in flight would take each other's pieces.

import { invoke } from '$lib/native/commands';
import { listen, type UnlistenFn } from '$lib/native/event';

interface ChunkPayload {
  text: string;
}

/** `busy` while a summary or an answer is being generated (or waits for its turn). */
export const generationState: { busy: boolean } = $state({ busy: false });

// How long to wait, after the answer, for the closing event before taking the pieces as they are.
const COMPLETE_GRACE_MS = 2000;

let queue: Promise<unknown> = Promise.resolve();
let waiting = 0;

/**
 * Sends the prompt to `llm_chat` and answers the streamed pieces joined in
 * arrival order. Waits for any generation already running; the chunk listener
 * is removed whatever the outcome.
 */
export function generate(prompt: string): Promise<string> {
  waiting++;
  generationState.busy = true;
  const run = queue.then(async () => {
    let text = '';
    let completed = () => {};
    const complete = new Promise<void>((resolve) => (completed = resolve));
    const stops: UnlistenFn[] = [];
    try {
      stops.push(await listen<ChunkPayload>('llm-chunk', (event) => (text += event.payload?.text ?? '')));
      stops.push(await listen('llm-complete', () => completed()));
      await invoke('llm_chat', { message: prompt });
      // The answer and the events may travel apart: the closing event comes after the last piece.
      await Promise.race([complete, new Promise((resolve) => setTimeout(resolve, COMPLETE_GRACE_MS))]);
    } finally {
      for (const stop of stops)
        await stop().catch((error) => console.error('Failed to remove a chat listener:', error));
    }
    return text;
  });
  const settled = run.finally(() => {
    waiting--;
    generationState.busy = waiting > 0;
  });
  queue = settled.catch(() => undefined);
  return settled;
}
