import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { generate, generationState } from './generation.svelte';

type Handler = (event: { event: string; id: number; payload: unknown }) => void;

// A bridge whose llm_chat streams scripted pieces, or fails.
function fakeBridge(answers: Array<string[] | Error>) {
  const listeners = new Map<number, { event: string; handler: Handler }>();
  const log: string[] = [];
  let next = 1;
  const emit = (event: string, payload: unknown) => {
    for (const [id, l] of [...listeners]) if (l.event === event) l.handler({ event, id, payload });
  };
  window.__VELMORA__ = {
    listen: async (event: string, handler: Handler) => {
      const id = next++;
      listeners.set(id, { event, handler });
      return async () => void listeners.delete(id);
    },
    invoke: async (cmd: string, args: { message: string }) => {
      log.push(`${cmd} ${args.message}`);
      const answer = answers.shift()!;
      await new Promise((r) => setTimeout(r, 5));
      if (answer instanceof Error) throw answer.message;
      for (const text of answer) emit('llm-chunk', { text });
      emit('llm-complete', {});
      return null;
    }
  } as never;
  return { listeners, log };
}

describe('generate', () => {
  beforeEach(() => {
    delete window.__VELMORA__;
  });
  afterEach(() => {
    delete window.__VELMORA__;
  });

  it('joins the pieces in arrival order and removes its listeners', async () => {
    const bridge = fakeBridge([['# Sum', 'mary', '\n- one']]);
    await expect(generate('p')).resolves.toBe('# Summary\n- one');
    expect(bridge.listeners.size).toBe(0);
    expect(generationState.busy).toBe(false);
  });

  it('removes its listeners when the model fails', async () => {
    const bridge = fakeBridge([new Error('LLM not initialized')]);
    await expect(generate('p')).rejects.toBe('LLM not initialized');
    expect(bridge.listeners.size).toBe(0);
    expect(generationState.busy).toBe(false);
  });

  it('runs one generation at a time, so pieces never mix', async () => {
    const bridge = fakeBridge([['a1', 'a2'], new Error('boom'), ['c']]);
    const first = generate('first');
    const second = generate('second');
    const third = generate('third');
    expect(generationState.busy).toBe(true);
    await expect(first).resolves.toBe('a1a2');
    await expect(second).rejects.toBe('boom');
    await expect(third).resolves.toBe('c');
    expect(bridge.log).toEqual(['llm_chat first', 'llm_chat second', 'llm_chat third']);
    expect(generationState.busy).toBe(false);
  });
});
