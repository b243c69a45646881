// A meeting whose processing failed or was cut short, opened again (also after
// a restart): the failed step is offered and runs with the first run's statuses.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { meetingRow } from '$lib/meeting/testing/meetingRow';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { earlierRecording } from '$lib/recording/earlierRecording';
import { meetingStatus } from '$lib/recording/processingRuns.svelte';
import { MeetingSession } from './meetingSession.svelte';

const toastError = vi.fn();
vi.mock('svelte-sonner', () => ({ toast: { error: (...a: unknown[]) => toastError(...a) } }));

const TRANSCRIPT = { full_conversation: 'User: hello', turns: [], statistics: {} };
let bridge: FakeBridge;
// File texts below the local data folder; recordings by size.
let files: Record<string, string>;
// The meeting's status as each native step begins, and the steps.
let statuses: string[];
let status: () => string = () => '';


/** The files of a meeting whose run stopped after `done`. */
function storedMeeting(slug: string, done: 'recording' | 'part of the transcript' | 'transcript') {
  files[`audio-recordings/mic-${slug}.wav`] = 'x'.repeat(68 + 8192);
  files[`audio-recordings/sys-${slug}.wav`] = 'x'.repeat(68 + 8192);
  const transcript = JSON.stringify(TRANSCRIPT);
  files[`transcriptions/${slug}.json`] = {
    recording: '',
    'part of the transcript': transcript.slice(0, 9),
    transcript
  }[done];
  files[`notes/${slug}_summary.html`] = '';
  files[`notes/${slug}_note.html`] = '';
  files[`notes/${slug}_chat.json`] = '';
}

function nativeSide(transcribes: boolean) {
  const local = (path: unknown) => String(path).replace(/^\/ld\//, '');
  bridge.handle('plugin:path|resolve_directory', () => '/ld');
  bridge.handle('plugin:path|join', (args) => (args.paths as string[]).join('/'));
  bridge.handle('plugin:fs|exists', (args) => local(args.path) in files);
  bridge.handle('plugin:fs|stat', (args) => ({ size: files[local(args.path)].length }));
  bridge.handle('plugin:fs|read_text_file', (args) => files[local(args.path)]);
  bridge.handle('plugin:fs|write_text_file', (args) => void (files[local(args.path)] = String(args.data)));
  bridge.handle('plugin:fs|rename', (args) => {
    files[local(args.newPath)] = files[local(args.oldPath)];
    delete files[local(args.oldPath)];
  });
  bridge.handle('transcribe_meeting', (args) => {
    statuses.push(
      status(),
      'native transcription of ' + local(args.micAudioPath) + ' and ' + local(args.systemAudioPath)
    );
    if (!transcribes) throw 'Model file not found: /ld/models/parakeet';
    files[local(args.transcriptionOutputPath)] = JSON.stringify(TRANSCRIPT);
    return TRANSCRIPT;
  });
  bridge.handle('llm_initialize', () => 'Model loaded successfully');
  bridge.handle('llm_chat', () => {
    statuses.push(status());
    bridge.emit('llm-chunk', { text: '# Summary' });
    bridge.emit('llm-complete', {});
    return null;
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  bridge = installFakeBridge();
  files = {};
  statuses = [];
});

afterEach(() => {
  bridge.uninstall();
  toastError.mockClear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('running a failed step again', () => {
  it.each([
    {
      name: 'a failed transcription, from the recordings on disk, then the summary',
      slug: 'r1',
      done: 'recording' as const,
      transcribes: true,
      offered: 'transcription',
      steps: [
        'transcribing',
        'native transcription of audio-recordings/mic-r1.wav and audio-recordings/sys-r1.wav',
        'summarizing',
        'completed'
      ],
      toasts: [] as string[],
      summary: '# Summary',
      offeredAfter: null
    },
    {
      // Its write ran out of disk space: it cannot be opened or summarised.
      name: 'a transcript cut short, from the recordings on disk, then the summary',
      slug: 'r4',
      done: 'part of the transcript' as const,
      transcribes: true,
      offered: 'transcription',
      steps: [
        'transcribing',
        'native transcription of audio-recordings/mic-r4.wav and audio-recordings/sys-r4.wav',
        'summarizing',
        'completed'
      ],
      toasts: [],
      summary: '# Summary',
      offeredAfter: null
    },
    {
      name: 'a failed summary alone',
      slug: 'r2',
      done: 'transcript' as const,
      transcribes: true,
      offered: 'summary',
      steps: ['summarizing', 'completed'],
      toasts: [],
      summary: '# Summary',
      offeredAfter: null
    },
    {
      name: 'a transcription that fails again: told why, and offered again',
      slug: 'r3',
      done: 'recording' as const,
      transcribes: false,
      offered: 'transcription',
      steps: [
        'transcribing',
        'native transcription of audio-recordings/mic-r3.wav and audio-recordings/sys-r3.wav',
        'failed'
      ],
      toasts: ['Transcription failed: Model file not found: /ld/models/parakeet'],
      summary: '',
      offeredAfter: 'transcription'
    }
  ])('$name', async ({ slug, done, transcribes, offered, steps, toasts, summary, offeredAfter }) => {
    storedMeeting(slug, done);
    nativeSide(transcribes);
    // As after a restart: nothing of the meeting is known but its files.
    const session = new MeetingSession(meetingRow(slug));
    await session.open(false);
    expect(session.retryStep).toBe(offered);
    expect(meetingStatus(slug)).toBe('failed');

    status = () => session.recorder.status;
    const retried = session.retry();
    await vi.advanceTimersByTimeAsync(5000);
    await retried;
    expect([...statuses, status()]).toEqual(steps);
    expect(toastError.mock.calls.map((c) => c[0])).toEqual(toasts);
    expect(files[`notes/${slug}_summary.html`]).toBe(summary);
    expect(session.retryStep).toBe(offeredAfter);
    expect(session.isProcessed).toBe(summary !== '');
  });
});

describe('a meeting whose recording never started', () => {
  it.each([
    { name: 'no recording file at all', recordings: {} },
    { name: 'recordings of their headers alone', recordings: { mic: 68, sys: 68 } }
  ])('$name: failed after a restart, with a new recording offered and nothing to run again', async ({ recordings }) => {
    const slug = 'n-' + Object.keys(recordings).length;
    for (const [side, size] of Object.entries(recordings))
      files[`audio-recordings/${side}-${slug}.wav`] = 'x'.repeat(size);
    for (const name of ['_summary.html', '_note.html', '_chat.json']) files[`notes/${slug}${name}`] = '';
    files[`transcriptions/${slug}.json`] = '';
    nativeSide(true);
    const session = new MeetingSession(meetingRow(slug));
    await session.open(false);
    expect([meetingStatus(slug), session.retryStep, session.isProcessed]).toEqual(['failed', null, false]);
    // Start Recording has nothing to replace, so it starts without asking.
    expect(await earlierRecording(slug)).toEqual([]);
  });
});
