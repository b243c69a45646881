// The microphone capture of a recording as the user meets it: stamps from the
// audio graph's clock, a capture that outlives the meeting screen, and the
// faults the native side reports while it records.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { meetingRow } from '$lib/meeting/testing/meetingRow';
import { MeetingSession } from '$lib/meeting/meetingSession.svelte';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { recordingState } from '$lib/stores/app.svelte';
import { meetingStatus } from './processingRuns.svelte';

const toastError = vi.fn();
vi.mock('svelte-sonner', () => ({ toast: { error: (...a: unknown[]) => toastError(...a) } }));

const USUAL_STOP = 'Dual recording stopped - Mic file: M, System file: S';

// The web view's audio graph: one script processor whose events the test fires.
class FakeContext {
  static last: FakeContext;
  currentTime = 0;
  destination = {};
  closed = false;
  processor: { onaudioprocess: ((event: unknown) => void) | null; connect(): void; disconnect(): void } | null = null;
  constructor() {
    FakeContext.last = this;
  }
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
  createScriptProcessor() {
    return (this.processor = { onaudioprocess: null, connect() {}, disconnect() {} });
  }
  async close() {
    this.closed = true;
  }
  /** One buffer of 2,048 frames, its event's frame time `playbackTime`, handled at context time `currentTime`. */
  fire(playbackTime: number, currentTime: number) {
    this.currentTime = currentTime;
    this.processor?.onaudioprocess?.({
      playbackTime,
      inputBuffer: { length: 2048, sampleRate: 48000, getChannelData: () => new Float32Array(2048) }
    });
  }
}

let bridge: FakeBridge;
let stopAnswer: string;
const appends = () => bridge.calls.filter((c) => c.cmd === 'append_audio_data');
const commands = () => bridge.calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith('plugin:'));
const micPath = (slug: string) => `/ld/audio-recordings/mic-${slug}.wav`;


/** A meeting screen that starts recording, with its first buffer sent. */
async function recording(slug: string): Promise<MeetingSession> {
  const session = new MeetingSession(meetingRow(slug));
  void session.recorder.startRecording();
  await vi.advanceTimersByTimeAsync(10);
  expect(session.recorder.recordingThis).toBe(true);
  FakeContext.last.fire(0.05, 0.05);
  return session;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.stubGlobal('AudioContext', FakeContext);
  Object.defineProperty(navigator, 'mediaDevices', {
    value: { getUserMedia: async () => ({ getTracks: () => [{ stop() {} }] }) },
    configurable: true
  });
  Object.assign(recordingState, { isRunning: false, activeNoteSlug: null, noteStatus: 'idle' });
  bridge = installFakeBridge();
  stopAnswer = USUAL_STOP;
  bridge.handle('plugin:path|resolve_directory', () => '/ld');
  bridge.handle('plugin:path|join', (args) => (args.paths as string[]).join('/'));
  for (const cmd of ['initialize_audio_file', 'start_dual_recording', 'append_audio_data'])
    bridge.handle(cmd, () => null);
  bridge.handle('stop_dual_recording', () => stopAnswer);
  bridge.handle('transcribe_meeting', () => {
    throw 'Model file not found: /ld/models/parakeet';
  });
});

afterEach(() => {
  bridge.uninstall();
  toastError.mockClear();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (navigator as { mediaDevices?: unknown }).mediaDevices;
});

describe('the microphone capture', () => {
  it('stamps each buffer by the audio clock, however late the page handles it', async () => {
    const now = vi.spyOn(performance, 'now').mockReturnValue(10_050);
    const session = await recording('stamps');
    const frames = 2048 / 48;
    // The next buffer's event is handled 400 ms late on the page clock and the context clock alike.
    now.mockReturnValue(10_050 + frames + 400);
    FakeContext.last.fire(0.05 + frames / 1000, 0.05 + frames / 1000 + 0.4);
    const zero = performance.timeOrigin + 10_000;
    expect(appends().map((c) => c.args.capturedAt)).toEqual([
      expect.closeTo(zero + 50 - frames, 6),
      expect.closeTo(zero + 50, 6)
    ]);
    const stopped = session.recorder.stopRecording();
    await vi.advanceTimersByTimeAsync(2500);
    await stopped;
  });

  it('goes on while the screen is left, and a later opening shows the same recording', async () => {
    const away = await recording('away');
    away.leave();
    FakeContext.last.fire(0.1, 0.1);
    expect(appends()).toHaveLength(2);
    expect(FakeContext.last.closed).toBe(false);

    const back = new MeetingSession(meetingRow('away'));
    expect(back.recorder).toBe(away.recorder);
    expect([back.recorder.recordingThis, back.recorder.status]).toEqual([true, 'recording']);
    const stopped = back.recorder.stopRecording();
    await vi.advanceTimersByTimeAsync(2500);
    await stopped;
    expect(FakeContext.last.closed).toBe(true);
    expect(commands().slice(-2)).toEqual(['stop_dual_recording', 'transcribe_meeting']);
  });
});

describe('faults the native side reports while a meeting records', () => {
  const fault = (slug: string, extra: Record<string, unknown>) => ({
    source: 'microphone',
    file_path: micPath(slug),
    message: 'No space left on device',
    stopped: true,
    ...extra
  });

  it.each([
    {
      name: 'a fault that stopped the recording: shown at once, then stop and transcription',
      payload: {},
      answer: `${USUAL_STOP}\n⚠️ No space left on device\n⚠️ Lost 0.3 s of system audio`,
      toasts: [
        'Recording stopped: No space left on device',
        'Lost 0.3 s of system audio',
        'Transcription failed: Model file not found: /ld/models/parakeet'
      ],
      stillRecording: false
    },
    {
      name: 'a warning: shown, and the recording goes on',
      payload: {
        source: 'system',
        file_path: '/ld/audio-recordings/sys-{}.wav',
        message: 'Audio server gone, reconnecting',
        stopped: false
      },
      answer: USUAL_STOP,
      toasts: ['Audio server gone, reconnecting'],
      stillRecording: true
    },
    {
      name: "another recording's fault: nothing changes",
      payload: { file_path: '/ld/audio-recordings/mic-other.wav' },
      answer: USUAL_STOP,
      toasts: [],
      stillRecording: true
    }
  ])('$name', async ({ payload, answer, toasts, stillRecording }) => {
    const slug = 'fault-' + toasts.length;
    const session = await recording(slug);
    stopAnswer = answer;
    const filePath = String(payload.file_path ?? micPath(slug)).replace('{}', slug);
    bridge.emit('recording-fault', fault(slug, { ...payload, file_path: filePath }));
    expect(toastError.mock.calls.map((c) => c[0])).toEqual(toasts.slice(0, 1));
    expect(session.recorder.recordingThis).toBe(stillRecording);
    if (stillRecording) {
      expect(meetingStatus(slug)).toBe('recording');
      const stopped = session.recorder.stopRecording();
      await vi.advanceTimersByTimeAsync(2500);
      await stopped;
    } else {
      expect(meetingStatus(slug)).not.toBe('recording');
      await vi.advanceTimersByTimeAsync(2500);
    }
    expect(commands().slice(-2)).toEqual(['stop_dual_recording', 'transcribe_meeting']);
    if (!stillRecording) expect(toastError.mock.calls.map((c) => c[0])).toEqual(toasts);
  });

  it('shows each fault line of the stop answer and goes on to the transcription', async () => {
    const session = await recording('lines');
    stopAnswer = `${USUAL_STOP}\n⚠️ System audio capture ended\n⚠️ A gap of 2.5 s`;
    const stopped = session.recorder.stopRecording();
    await vi.advanceTimersByTimeAsync(2500);
    await stopped;
    expect(toastError.mock.calls.map((c) => c[0])).toEqual([
      'System audio capture ended',
      'A gap of 2.5 s',
      'Transcription failed: Model file not found: /ld/models/parakeet'
    ]);
    expect(commands().slice(-2)).toEqual(['stop_dual_recording', 'transcribe_meeting']);
  });
});
