import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { recordingState } from '$lib/stores/app.svelte';
import { MeetingRecorder } from './meetingRecorder.svelte';
import { processingSlugs } from './processingRuns.svelte';

// A bridge that logs every program command; appends answer when released.
function fakeBridge() {
  const calls: string[] = [];
  const heldAppends: Array<() => void> = [];
  window.__VELMORA__ = {
    listen: async () => async () => {},
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'plugin:path|resolve_directory') return '/ld';
      if (cmd === 'plugin:path|join') return (args.paths as string[]).join('/');
      calls.push(cmd);
      if (cmd === 'append_audio_data') {
        await new Promise<void>((resolve) => heldAppends.push(resolve));
        calls.push('append answered');
      }
      if (cmd === 'transcribe_meeting') throw 'Model file not found: /ld/models/parakeet';
      return null;
    }
  } as never;
  return { calls, heldAppends };
}

const buffer = { getChannelData: () => new Float32Array(2048) } as unknown as AudioBuffer;

describe('MeetingRecorder', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    Object.assign(recordingState, { isRunning: false, activeNoteSlug: null, noteStatus: 'idle' });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete window.__VELMORA__;
  });

  it('finalises the recording only after every microphone buffer already sent has been answered', async () => {
    const bridge = fakeBridge();
    const recorder = new MeetingRecorder('a', () => null);
    await recorder.takeRecordingPaths();
    Object.assign(recordingState, { isRunning: true, activeNoteSlug: 'a', noteStatus: 'recording' });
    recorder.audioCapture.context = {} as AudioContext;
    recorder.sendAudioChunk(buffer);
    recorder.sendAudioChunk(buffer);
    recorder.audioCapture.context = null;
    recorder.sendAudioChunk(buffer); // capture closed: dropped

    const stopped = recorder.stopRecording();
    expect(recordingState.noteStatus).toBe('transcribing');
    expect(processingSlugs.has('a')).toBe(true);
    await vi.advanceTimersByTimeAsync(10);
    expect(bridge.calls).toEqual(['append_audio_data', 'append_audio_data']);
    for (const answer of bridge.heldAppends) answer();
    await vi.advanceTimersByTimeAsync(2500);
    await stopped;
    expect(bridge.calls).toEqual([
      'append_audio_data', 'append_audio_data', 'append answered', 'append answered',
      'stop_dual_recording', 'transcribe_meeting'
    ]);
    // The failed transcription leaves the status and ends the run.
    expect(recordingState.noteStatus).toBe('transcribing');
    expect(console.error).toHaveBeenCalledWith('Error during transcription:', 'Model file not found: /ld/models/parakeet');
    expect(processingSlugs.has('a')).toBe(false);
  });

  it('refuses to start while another meeting records, changing nothing', async () => {
    const bridge = fakeBridge();
    Object.assign(recordingState, { isRunning: true, activeNoteSlug: 'other', noteStatus: 'recording' });
    await expect(new MeetingRecorder('b', () => null).startRecording()).resolves.toBe(false);
    expect(recordingState.activeNoteSlug).toBe('other');
    expect(bridge.calls).toEqual([]);
  });

  it('refuses to start while its own earlier recording is still processed', async () => {
    const bridge = fakeBridge();
    processingSlugs.add('c');
    try {
      await expect(new MeetingRecorder('c', () => null).startRecording()).resolves.toBe(false);
      expect(bridge.calls).toEqual([]);
    } finally {
      processingSlugs.delete('c');
    }
  });

  it('runs the whole stop sequence after a failed start', async () => {
    const bridge = fakeBridge();
    const recorder = new MeetingRecorder('d', () => null);
    const started = recorder.startRecording();
    expect([recordingState.isRunning, recordingState.activeNoteSlug, recordingState.noteStatus]).toEqual([true, 'd', 'recording']);
    await vi.advanceTimersByTimeAsync(2500);
    await started;
    expect(console.error).toHaveBeenCalledWith('Failed to start capture:', expect.anything());
    expect(bridge.calls).toEqual(['initialize_audio_file', 'start_dual_recording', 'stop_dual_recording', 'transcribe_meeting']);
    expect([recordingState.isRunning, recordingState.activeNoteSlug]).toEqual([false, null]);
  });
});
