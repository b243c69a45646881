import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { recordingState } from '$lib/stores/app.svelte';
import { earlierRecording, listText } from './earlierRecording';
import { MeetingRecorder } from './meetingRecorder.svelte';

vi.mock('svelte-sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

let bridge: FakeBridge;
// File sizes by path under the local data folder.
let sizes: Map<string, number>;

beforeEach(() => {
  bridge = installFakeBridge();
  sizes = new Map();
  bridge.handle('plugin:fs|exists', (args) => sizes.has(String(args.path)));
  bridge.handle('plugin:fs|stat', (args) => ({ isFile: true, isDirectory: false, size: sizes.get(String(args.path)) }));
  bridge.handle('plugin:path|resolve_directory', () => '/ld');
  bridge.handle('plugin:path|join', (args) => (args.paths as string[]).join('/'));
  for (const cmd of ['initialize_audio_file', 'start_dual_recording', 'stop_dual_recording'])
    bridge.handle(cmd, () => null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  Object.assign(recordingState, { isRunning: false, activeNoteSlug: null });
});

afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
  Object.assign(recordingState, { isRunning: false, activeNoteSlug: null });
});

const MIC = 'audio-recordings/mic-s.wav';
const SYS = 'audio-recordings/sys-s.wav';
const TRANSCRIPT = 'transcriptions/s.json';
const SUMMARY = 'notes/s_summary.html';

describe('earlierRecording', () => {
  it.each([
    ['a new meeting', {}, []],
    ['the empty files of a new meeting', { [TRANSCRIPT]: 0, [SUMMARY]: 0 }, []],
    ['recordings that hold only their headers', { [MIC]: 68, [SYS]: 68 }, []],
    [
      'a recording cut short by quitting',
      { [MIC]: 68 + 8192, [SYS]: 68 + 4096, [TRANSCRIPT]: 0 },
      ['the microphone recording', 'the system-audio recording']
    ],
    [
      'a failed transcription of system audio only',
      { [MIC]: 68, [SYS]: 68 + 4, [TRANSCRIPT]: 0 },
      ['the system-audio recording']
    ],
    [
      'a failed summary',
      { [MIC]: 9000, [SYS]: 9000, [TRANSCRIPT]: 120, [SUMMARY]: 0 },
      ['the microphone recording', 'the system-audio recording', 'the transcript']
    ],
    [
      'a processed meeting',
      { [MIC]: 9000, [SYS]: 9000, [TRANSCRIPT]: 120, [SUMMARY]: 40 },
      ['the microphone recording', 'the system-audio recording', 'the transcript', 'the summary']
    ]
  ])('%s', async (_, files, names) => {
    for (const [path, size] of Object.entries(files)) sizes.set(path, size);
    expect(await earlierRecording('s')).toEqual(names);
  });

  it.each([
    [['the transcript'], 'the transcript'],
    [['a', 'b'], 'a and b'],
    [['a', 'b', 'c'], 'a, b and c']
  ])('lists %j as "%s"', (names, text) => {
    expect(listText(names)).toBe(text);
  });
});

describe('Start Recording on a meeting recorded before', () => {
  const natives = () => bridge.calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith('plugin:'));
  // A start without a microphone (as here) stops at once and waits before its transcription.
  const settle = async (start: Promise<boolean>) => {
    await vi.advanceTimersByTimeAsync(2500);
    return start;
  };
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('touches no file until the user consents, and names what would be replaced', async () => {
    sizes.set(MIC, 9000).set(SYS, 9000).set(TRANSCRIPT, 0);
    const consent = vi.fn(async () => false);
    const recorder = new MeetingRecorder('s', () => null);
    expect(await recorder.startRecordingWithConsent(consent)).toBe(false);
    expect(consent).toHaveBeenCalledWith(['the microphone recording', 'the system-audio recording']);
    expect(natives()).toEqual([]);
    expect(recordingState.isRunning).toBe(false);

    consent.mockResolvedValueOnce(true);
    expect(await settle(recorder.startRecordingWithConsent(consent))).toBe(true);
    expect(natives().slice(0, 2)).toEqual(['initialize_audio_file', 'start_dual_recording']);
  });

  it('asks nothing when there is nothing to replace', async () => {
    const consent = vi.fn(async () => false);
    await settle(new MeetingRecorder('s', () => null).startRecordingWithConsent(consent));
    expect(consent).not.toHaveBeenCalled();
    expect(natives()[0]).toBe('initialize_audio_file');
  });

  it('starts nothing when it cannot tell what is there', async () => {
    bridge.handle('plugin:fs|exists', () => {
      throw 'forbidden path';
    });
    const consent = vi.fn(async () => true);
    expect(await new MeetingRecorder('s', () => null).startRecordingWithConsent(consent)).toBe(false);
    expect(consent).not.toHaveBeenCalled();
    expect(natives()).toEqual([]);
  });
});
