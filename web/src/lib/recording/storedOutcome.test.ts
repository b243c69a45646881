import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { failedOnDisk, stepToRetry, storedOutcome } from './storedOutcome';

const S = 'a'.repeat(64);
let bridge: FakeBridge;
// Sizes of the files below the local data folder.
let files: Record<string, number>;

beforeEach(() => {
  bridge = installFakeBridge();
  files = {};
  bridge.handle('plugin:fs|exists', (args) => String(args.path) in files);
  bridge.handle('plugin:fs|stat', (args) => ({ size: files[String(args.path)] }));
});

afterEach(() => bridge.uninstall());

const mic = `audio-recordings/mic-${S}.wav`;
const sys = `audio-recordings/sys-${S}.wav`;
const transcript = `transcriptions/${S}.json`;
const summary = `notes/${S}_summary.html`;

describe('storedOutcome', () => {
  // Each meeting is recorded as it is made: a meeting with nothing to show for it failed too.
  it.each([
    ['a meeting whose start left no file', { [transcript]: 0, [summary]: 0 }, 'unrecorded', true, null],
    ['a start that failed: empty headers', { [mic]: 68, [sys]: 68, [transcript]: 0 }, 'unrecorded', true, null],
    ['a start that failed at the system audio', { [mic]: 68, [transcript]: 0 }, 'unrecorded', true, null],
    [
      'a failed transcription',
      { [mic]: 68 + 8192, [sys]: 68 + 8192, [transcript]: 0 },
      'untranscribed',
      true,
      'transcription'
    ],
    // A quit while recording: the system-audio header was never finalised, its samples are there.
    ['a quit while recording', { [mic]: 68, [sys]: 68 + 48000 }, 'untranscribed', true, 'transcription'],
    ['a failed summary', { [mic]: 9000, [transcript]: 400, [summary]: 0 }, 'unsummarised', true, 'summary'],
    ['a summary never written', { [transcript]: 400 }, 'unsummarised', true, 'summary'],
    ['a processed meeting', { [mic]: 9000, [transcript]: 400, [summary]: 30 }, 'processed', false, null]
  ])('%s', async (_, present, outcome, failed, step) => {
    files = present;
    const read = await storedOutcome(S);
    expect([read, failedOnDisk(read), stepToRetry(read)]).toEqual([outcome, failed, step]);
  });
});
