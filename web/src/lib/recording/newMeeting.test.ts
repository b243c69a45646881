import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { recordingState } from '$lib/stores/app.svelte';
import { newMeeting } from './newMeeting';
import { ANOTHER_RECORDING_TEXT } from './recordingTexts';

const toastError = vi.fn();
vi.mock('svelte-sonner', () => ({ toast: { error: (...a: unknown[]) => toastError(...a) } }));
const goto = vi.fn(async () => {});
vi.mock('$app/navigation', () => ({ goto: (...a: unknown[]) => goto(...(a as [])) }));

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle('plugin:sql|load', (args) => args.db);
  bridge.handle('plugin:sql|execute', () => [1, 1]);
  bridge.handle('plugin:sql|select', () => []);
});

afterEach(() => {
  bridge.uninstall();
  toastError.mockClear();
  goto.mockClear();
  Object.assign(recordingState, { isRunning: false, activeNoteSlug: null });
});

describe('newMeeting', () => {
  it.each([
    { name: 'with no recording under way', isRunning: false, rows: 1, executes: 1, toasts: [] as string[] },
    { name: 'while a meeting records', isRunning: true, rows: 0, executes: 0, toasts: [ANOTHER_RECORDING_TEXT] }
  ])('$name', async ({ isRunning, rows, executes, toasts }) => {
    Object.assign(recordingState, { isRunning, activeNoteSlug: isRunning ? 'b'.repeat(64) : null });
    expect(await newMeeting()).toBe(rows);
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:sql|execute')).toHaveLength(executes);
    expect(goto).toHaveBeenCalledTimes(executes);
    expect(toastError.mock.calls.map((c) => c[0])).toEqual(toasts);
  });
});
