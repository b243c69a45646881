import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { CHAT_ERROR_REPLY } from './chatMessage';
import { ChatLog } from './chatLog.svelte';

const toastError = vi.fn();
vi.mock('svelte-sonner', () => ({ toast: { error: (...a: unknown[]) => toastError(...a) } }));

let bridge: FakeBridge;

// The native side as after a restart: no model until llm_initialize loads one.
function nativeSide(loads: boolean) {
  let loaded = false;
  bridge.handle('plugin:path|resolve_directory', () => '/ld');
  bridge.handle('plugin:path|join', (args) => (args.paths as string[]).join('/'));
  bridge.handle('plugin:fs|write_text_file', () => null);
  bridge.handle('llm_initialize', () => {
    if (!loads) throw 'Failed to load model';
    const answer = loaded ? 'Model already loaded' : 'Model loaded successfully';
    loaded = true;
    return answer;
  });
  bridge.handle('llm_chat', () => {
    if (!loaded) throw 'LLM not initialized';
    bridge.emit('llm-chunk', { text: 'The launch is on track.' });
    bridge.emit('llm-complete', {});
    return null;
  });
}

beforeEach(() => {
  bridge = installFakeBridge();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  bridge.uninstall();
  toastError.mockClear();
  vi.restoreAllMocks();
});

describe('a question on a stored meeting after a restart', () => {
  it.each([
    {
      name: 'loads the model first, then answers',
      loads: true,
      reply: 'The launch is on track.',
      toasts: [] as string[]
    },
    {
      name: 'shows the error reply only when the load fails',
      loads: false,
      reply: CHAT_ERROR_REPLY,
      toasts: ['Could not load the language model: Failed to load model']
    }
  ])('$name', async ({ loads, reply, toasts }) => {
    nativeSide(loads);
    const chat = new ChatLog('a'.repeat(64), () => ({ full_conversation: 'User: hello' }));
    await chat.askQuestion();
    expect(chat.messages.map((m) => [m.role, m.text])).toEqual([
      ['user', 'Whats the conclusion of this meeting?'],
      ['assistant', reply]
    ]);
    expect(toastError.mock.calls.map((c) => c[0])).toEqual(toasts);
    expect(bridge.calls.map((c) => c.cmd).filter((cmd) => cmd.startsWith('llm_'))).toEqual(
      loads ? ['llm_initialize', 'llm_chat'] : ['llm_initialize']
    );
    expect(chat.busy).toBe(false);
  });
});
