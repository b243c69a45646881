// One language-model generation at a time across the whole page: the
// "llm-chunk" events carry no identity of the request that caused them, so two
// answers in flight would take each other's pieces.

import { invoke } from '$lib/native/bridge';
import { listen } from '$lib/native/event';

interface ChunkPayload {
  text: string;
}

/** `busy` while a summary or an answer is being generated (or waits for its turn). */
export const generationState: { busy: boolean } = $state({ busy: false });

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
    const stop = await listen<ChunkPayload>('llm-chunk', (event) => {
      text += event.payload?.text ?? '';
    });
    try {
      await invoke('llm_chat', { message: prompt });
    } finally {
      await stop().catch((error) => console.error('Failed to remove the llm-chunk listener:', error));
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
