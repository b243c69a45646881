import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { failedOnDisk, stepToRetry, storedOutcome } from './storedOutcome';

const S = 'a'.repeat(64);
let bridge: FakeBridge;
// The files below the local data folder: recordings by size, text files by their text.
let files: Record<string, number | string>;

beforeEach(() => {
  bridge = installFakeBridge();
  files = {};
  const file = (args: Record<string, unknown>) => files[String(args.path)];
  bridge.handle('plugin:fs|exists', (args) => String(args.path) in files);
  bridge.handle('plugin:fs|stat', (args) => {
    const held = file(args);
    return { size: typeof held === 'number' ? held : new TextEncoder().encode(held).length };
  });
  bridge.handle('plugin:fs|read_text_file', (args) => {
    const held = file(args);
    if (typeof held !== 'string') throw 'unexpected read of ' + String(args.path);
    return held;
  });
});

afterEach(() => bridge.uninstall());

const mic = `audio-recordings/mic-${S}.wav`;
const sys = `audio-recordings/sys-${S}.wav`;
const transcript = `transcriptions/${S}.json`;
const summary = `notes/${S}_summary.html`;
const DOCUMENT = JSON.stringify({ full_conversation: 'User: Hello.', turns: [], statistics: {} }, null, 2);
// The transcript as a full disk leaves it: written up to where the space ran out.
const CUT_SHORT = DOCUMENT.slice(0, 20);

describe('storedOutcome', () => {
  // Each meeting is recorded as it is made: a meeting with nothing to show for it failed too.
  it.each([
    ['a meeting whose start left no file', { [transcript]: '', [summary]: '' }, 'unrecorded', true, null],
    ['a start that failed: empty headers', { [mic]: 68, [sys]: 68, [transcript]: '' }, 'unrecorded', true, null],
    ['a start that failed at the system audio', { [mic]: 68, [transcript]: '' }, 'unrecorded', true, null],
    [
      'a failed transcription',
      { [mic]: 68 + 8192, [sys]: 68 + 8192, [transcript]: '' },
      'untranscribed',
      true,
      'transcription'
    ],
    // A quit while recording: the system-audio header was never finalised, its samples are there.
    ['a quit while recording', { [mic]: 68, [sys]: 68 + 48000 }, 'untranscribed', true, 'transcription'],
    [
      'a transcript cut short',
      { [mic]: 9000, [sys]: 9000, [transcript]: CUT_SHORT, [summary]: '' },
      'untranscribed',
      true,
      'transcription'
    ],
    ['a transcript cut short, no sound', { [mic]: 68, [transcript]: CUT_SHORT }, 'unrecorded', true, null],
    ['a failed summary', { [mic]: 9000, [transcript]: DOCUMENT, [summary]: '' }, 'unsummarised', true, 'summary'],
    ['a summary never written', { [transcript]: DOCUMENT }, 'unsummarised', true, 'summary'],
    ['a processed meeting', { [mic]: 9000, [transcript]: DOCUMENT, [summary]: '# S' }, 'processed', false, null]
  ])('%s', async (_, present, outcome, failed, step) => {
    files = present;
    const read = await storedOutcome(S);
    expect([read, failedOnDisk(read), stepToRetry(read)]).toEqual([outcome, failed, step]);
  });

  it('passes on a transcript it cannot read', async () => {
    files = { [mic]: 9000, [transcript]: 400 };
    await expect(storedOutcome(S)).rejects.toMatch('unexpected read');
  });
});
