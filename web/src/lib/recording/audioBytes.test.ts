import { describe, expect, it, vi } from 'vitest';
import { captureTime, samplesToByteList } from './audioBytes';

describe('samplesToByteList', () => {
  it.each([
    [0, [0, 0, 0, 0]],
    [1, [0x00, 0x00, 0x80, 0x3f]],
    [-1, [0x00, 0x00, 0x80, 0xbf]],
    [0.5, [0x00, 0x00, 0x00, 0x3f]]
  ])('writes %s as little-endian float bytes', (sample, bytes) => {
    expect(samplesToByteList(Float32Array.of(sample))).toEqual(bytes);
  });

  it('gives 8,192 integers for a 2,048-sample buffer, in sample order', () => {
    const samples = Float32Array.from({ length: 2048 }, (_, i) => i / 2048);
    const list = samplesToByteList(samples);
    expect(list).toHaveLength(8192);
    expect(new Float32Array(Uint8Array.from(list).buffer)).toEqual(samples);
  });
});

describe('captureTime', () => {
  it('is when the buffer came less its length, on the epoch clock', () => {
    const now = vi.spyOn(performance, 'now').mockReturnValue(5000);
    expect(captureTime(2048)).toBeCloseTo(performance.timeOrigin + 5000 - 2048 / 48, 6);
    now.mockRestore();
  });
});
