import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { recordingState } from '$lib/stores/app.svelte';
import { MeetingRecorder, type ProcessingTarget } from './meetingRecorder.svelte';
import { meetingStatus, processingSlugs } from './processingRuns.svelte';

const toastError = vi.fn();
vi.mock('svelte-sonner', () => ({ toast: { error: (...a: unknown[]) => toastError(...a), success: vi.fn() } }));

const NO_MODEL = 'Model file not found: /ld/models/parakeet';
const TRANSCRIPT = { full_conversation: 'User: hello', turns: [] };

// A bridge that logs every program command; appends answer when released.
// Commands fail with the given messages; the transcription fails unless it is given an answer.
function fakeBridge(failures: Record<string, string> = {}, transcript: unknown = null) {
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
      if (cmd in failures) throw failures[cmd];
      if (cmd === 'transcribe_meeting') {
        if (transcript === null) throw NO_MODEL;
        return transcript;
      }
      return null;
    }
  } as never;
  return { calls, heldAppends };
}

function microphone(answer: () => Promise<MediaStream>) {
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia: answer }, configurable: true });
}

const buffer = new Float32Array(2048);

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
    toastError.mockClear();
    delete window.__VELMORA__;
    delete (navigator as { mediaDevices?: unknown }).mediaDevices;
  });

  it('finalises the recording only after every microphone buffer already sent has been answered', async () => {
    const bridge = fakeBridge();
    const recorder = new MeetingRecorder('a', () => null);
    await recorder.takeRecordingPaths();
    Object.assign(recordingState, { isRunning: true, activeNoteSlug: 'a', noteStatus: 'recording' });
    recorder.audioCapture.context = {} as AudioContext;
    recorder.sendAudioChunk(buffer, 0);
    recorder.sendAudioChunk(buffer, 0);
    recorder.audioCapture.context = null;
    recorder.sendAudioChunk(buffer, 0); // capture closed: dropped

    const stopped = recorder.stopRecording();
    expect(recordingState.noteStatus).toBe('transcribing');
    expect(processingSlugs.has('a')).toBe(true);
    await vi.advanceTimersByTimeAsync(10);
    expect(bridge.calls).toEqual(['append_audio_data', 'append_audio_data']);
    for (const answer of bridge.heldAppends) answer();
    await vi.advanceTimersByTimeAsync(2500);
    await stopped;
    expect(bridge.calls).toEqual([
      'append_audio_data',
      'append_audio_data',
      'append answered',
      'append answered',
      'stop_dual_recording',
      'transcribe_meeting'
    ]);
    // The failed transcription ends the run, and the meeting says so.
    expect(recordingState.noteStatus).toBe('transcribing');
    expect(meetingStatus('a')).toBe('failed');
    expect(console.error).toHaveBeenCalledWith('Error during transcription:', NO_MODEL);
    expect(toastError).toHaveBeenCalledWith('Transcription failed: ' + NO_MODEL);
    expect(processingSlugs.has('a')).toBe(false);
  });

  // Each failure a user can meet: the toasts, in order, each with the failed
  // step's message; the run ends as failed and the commands that still ran.
  it.each<{
    name: string;
    failures?: Record<string, string>;
    microphone?: () => Promise<MediaStream>;
    toasts: string[];
    commands: string[];
  }>([
    {
      name: 'no audio server',
      // As the native side does: the stop finds no recording that the failed start left open.
      failures: {
        start_dual_recording: 'Failed to start system audio recording: Connection refused',
        stop_dual_recording: 'No active recording found for file: /ld/audio-recordings/mic-x.wav'
      },
      toasts: ['Could not start the recording: Failed to start system audio recording: Connection refused'],
      commands: ['initialize_audio_file', 'start_dual_recording', 'stop_dual_recording']
    },
    {
      name: 'no microphone',
      microphone: () => Promise.reject(new DOMException('Requested device not found', 'NotFoundError')),
      toasts: [
        'Could not open the microphone: NotFoundError: Requested device not found',
        'Transcription failed: ' + NO_MODEL
      ],
      commands: ['initialize_audio_file', 'start_dual_recording', 'stop_dual_recording', 'transcribe_meeting']
    },
    {
      name: 'a native stop that fails',
      microphone: () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError')),
      failures: { stop_dual_recording: 'Failed to stop system audio recording: timed out' },
      toasts: [
        'Could not open the microphone: NotAllowedError: Permission denied',
        'Could not stop the recording: Failed to stop system audio recording: timed out'
      ],
      commands: ['initialize_audio_file', 'start_dual_recording', 'stop_dual_recording']
    }
  ])(
    '$name: the toasts name the cause and the run ends as failed',
    async ({ failures, microphone: answer, toasts, commands }) => {
      const bridge = fakeBridge(failures);
      if (answer) microphone(answer);
      const slug = 'failing-' + commands.length + toasts.length;
      const started = new MeetingRecorder(slug, () => null).startRecording();
      await vi.advanceTimersByTimeAsync(2500);
      await started;
      expect(toastError.mock.calls.map((call) => call[0])).toEqual(toasts);
      expect(bridge.calls).toEqual(commands);
      expect(meetingStatus(slug)).toBe('failed');
      expect(processingSlugs.has(slug)).toBe(false);
    }
  );

  it('a failed summary still shows the transcript and the player, and tells why', async () => {
    const bridge = fakeBridge(
      { llm_initialize: 'Failed to load model: no weights', llm_chat: 'No model loaded' },
      TRANSCRIPT
    );
    const target = { showTranscript: vi.fn(), showSummary: vi.fn(), markProcessed: vi.fn() } satisfies ProcessingTarget;
    const recorder = new MeetingRecorder('e', () => target);
    await recorder.takeRecordingPaths();
    const run = recorder.runTranscription();
    await vi.advanceTimersByTimeAsync(10);
    await run;
    expect(bridge.calls).toEqual(['transcribe_meeting', 'llm_initialize', 'llm_chat']);
    expect(toastError.mock.calls.map((call) => call[0])).toEqual([
      'Could not load the language model: Failed to load model: no weights',
      'Summary failed: No model loaded'
    ]);
    expect(target.showTranscript).toHaveBeenCalledWith(TRANSCRIPT);
    expect(target.showSummary).not.toHaveBeenCalled();
    expect(target.markProcessed).toHaveBeenCalled();
    expect(meetingStatus('e')).toBe('failed');
  });

  it('gives each meeting its own status', async () => {
    fakeBridge();
    const failed = new MeetingRecorder('f1', () => null);
    await failed.takeRecordingPaths();
    await failed.runTranscription();
    microphone(() => new Promise(() => {})); // still opening
    const recording = new MeetingRecorder('f2', () => null);
    void recording.startRecording();
    await vi.advanceTimersByTimeAsync(10);
    expect([meetingStatus('f1'), meetingStatus('f2'), meetingStatus('never-recorded')]).toEqual([
      'failed',
      'recording',
      'idle'
    ]);
    expect([failed.status, recording.status]).toEqual(['failed', 'recording']);
    Object.assign(recordingState, { isRunning: false, activeNoteSlug: null });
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
    expect([recordingState.isRunning, recordingState.activeNoteSlug, recordingState.noteStatus]).toEqual([
      true,
      'd',
      'recording'
    ]);
    await vi.advanceTimersByTimeAsync(2500);
    await started;
    expect(console.error).toHaveBeenCalledWith('Failed to start capture:', expect.anything());
    expect(bridge.calls).toEqual([
      'initialize_audio_file',
      'start_dual_recording',
      'stop_dual_recording',
      'transcribe_meeting'
    ]);
    expect([recordingState.isRunning, recordingState.activeNoteSlug]).toEqual([false, null]);
  });
});
