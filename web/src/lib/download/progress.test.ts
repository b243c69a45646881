import { describe, expect, it } from 'vitest';
import { contentLength, etaSeconds, formatEta, percentOf } from './progress';

describe('formatEta', () => {
  it.each([
    [0, '0s'],
    [42.4, '42s'],
    [42.5, '43s'],
    [59.4, '59s'],
    [59.6, '1m 0s'],
    [60, '1m 0s'],
    [119.4, '1m 59s'],
    [119.6, '2m 0s'],
    [125, '2m 5s'],
    [3600, '60m 0s'],
    [-3, '0s']
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatEta(seconds)).toBe(text);
  });

  it('never shows 60 seconds', () => {
    for (let t = 0; t < 400; t += 0.1) expect(formatEta(t)).not.toMatch(/\b60s/);
  });
});

describe('percentOf', () => {
  it.each([
    [0, 100, 0],
    [1, 3, 33],
    [2, 3, 66],
    [99.9, 100, 99],
    [100, 100, 100],
    [250, 100, 100],
    [-5, 100, 0]
  ])('%s of %s is %s %', (received, total, percent) => {
    expect(percentOf(received, total)).toBe(percent);
  });

  it('is indeterminate while the total is unknown', () => {
    expect(percentOf(10, 0)).toBeNull();
    expect(percentOf(10, NaN)).toBeNull();
  });
});

describe('etaSeconds', () => {
  it('divides what is left by the mean rate', () => {
    expect(etaSeconds(1000, 250, 5)).toBe(15);
  });

  it.each([
    ['no total', 0, 100, 1],
    ['no time yet', 100, 10, 0],
    ['nothing received', 100, 0, 2]
  ])('gives nothing with %s', (_, total, received, elapsed) => {
    expect(etaSeconds(total, received, elapsed)).toBeNull();
  });

  it('stays at 0 once more arrived than announced', () => {
    expect(etaSeconds(100, 150, 1)).toBe(0);
  });
});

describe('contentLength', () => {
  it.each([
    ['1234', 1234],
    [undefined, 0],
    ['', 0],
    ['abc', 0],
    ['-4', 0]
  ])('header %s counts %s bytes', (value, bytes) => {
    const headers = new Map<string, string>();
    if (value !== undefined) headers.set('content-length', value);
    expect(contentLength(headers)).toBe(bytes);
  });
});
