import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { stepToRetry, storedOutcome } from './storedOutcome';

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
  it.each([
    ['a meeting never recorded', { [transcript]: 0, [summary]: 0 }, 'nothing', null],
    ['a start that failed: empty headers', { [mic]: 68, [sys]: 68, [transcript]: 0 }, 'nothing', null],
    ['a failed transcription', { [mic]: 68 + 8192, [sys]: 68 + 8192, [transcript]: 0 }, 'untranscribed', 'transcription'],
    // A quit while recording: the system-audio header was never finalised, its samples are there.
    ['a quit while recording', { [mic]: 68, [sys]: 68 + 48000 }, 'untranscribed', 'transcription'],
    ['a failed summary', { [mic]: 9000, [transcript]: 400, [summary]: 0 }, 'unsummarised', 'summary'],
    ['a summary never written', { [transcript]: 400 }, 'unsummarised', 'summary'],
    ['a processed meeting', { [mic]: 9000, [transcript]: 400, [summary]: 30 }, 'processed', null]
  ])('%s: %s', async (_, present, outcome, step) => {
    files = present;
    expect(await storedOutcome(S)).toBe(outcome);
    expect(stepToRetry(await storedOutcome(S))).toBe(step);
  });
});
