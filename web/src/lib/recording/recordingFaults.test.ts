import { describe, expect, it } from 'vitest';
import { faultToastText, readRecordingFault, stopAnswerFaults } from './recordingFaults';

const fault = { source: 'microphone', file_path: '/ld/mic.wav', message: 'No space left on device', stopped: true };

describe('readRecordingFault', () => {
  it.each([
    ['a stopping fault', fault, 'Recording stopped: No space left on device'],
    [
      'a warning',
      { ...fault, source: 'system', message: 'Audio server gone, reconnecting', stopped: false },
      'Audio server gone, reconnecting'
    ],
    ['an empty message', { ...fault, message: '  ' }, 'Recording stopped: Unknown fault'],
    ['a long message', { ...fault, message: 'x'.repeat(5000) }, `Recording stopped: ${'x'.repeat(300)}…`]
  ])('reads %s', (_, payload, toast) => {
    const read = readRecordingFault(payload);
    expect(read).not.toBeNull();
    expect(faultToastText(read!)).toBe(toast);
  });

  it.each([
    ['no object', 'No space left'],
    ['null', null],
    ['another source', { ...fault, source: 'speaker' }],
    ['no path', { ...fault, file_path: 3 }],
    ['no message', { ...fault, message: undefined }],
    ['stopped as text', { ...fault, stopped: 'true' }]
  ])('refuses %s', (_, payload) => {
    expect(readRecordingFault(payload)).toBeNull();
  });
});

describe('stopAnswerFaults', () => {
  const usual = 'Dual recording stopped - Mic file: /m.wav, System file: /s.wav';
  it.each([
    ['the usual answer', usual, []],
    ['no text', null, []],
    ['one fault', `${usual}\n⚠️ No space left on device`, ['No space left on device']],
    [
      'two faults and a stray line',
      `${usual}\n⚠️ System audio ended\nnot a fault\n⚠️ A gap of 2.5 s`,
      ['System audio ended', 'A gap of 2.5 s']
    ],
    ['a fault mark on the first line', `⚠️ ${usual}`, []],
    ['many lines', usual + '\n⚠️ f'.repeat(100), Array(20).fill('f')]
  ])('%s', (_, answer, faults) => {
    expect(stopAnswerFaults(answer)).toEqual(faults);
  });
});
