import { describe, expect, it } from 'vitest';
import { CaptureClock, samplesToByteList } from './audioBytes';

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

describe('CaptureClock', () => {
  // Buffers of 2,048 frames at 48 kHz, 42.667 ms each; the context clock starts
  // at epoch 1,000,000 ms. Each row: the buffer's frame time and how late the
  // script thread handled it; the stamp follows the frame clock alone.
  it.each([
    ['on time', [0, 0, 0]],
    ['one buffer handled 300 ms late', [0, 300, 0]],
    ['every buffer late by a different delay', [120, 40, 260]]
  ])('stamps %s by the frame clock', (_, delays) => {
    const duration = 2048 / 48;
    let pageNow = 0;
    const clock = new CaptureClock(() => pageNow);
    const stamps = delays.map((late, i) => {
      const frameTime = ((i + 1) * duration) / 1000;
      const currentTime = frameTime + late / 1000;
      pageNow = 1_000_000 + currentTime * 1000;
      return clock.stamp(frameTime, currentTime, 2048, 48000);
    });
    stamps.forEach((stamp, i) => expect(stamp).toBeCloseTo(1_000_000 + i * duration, 6));
  });

  it('takes the context clock for an event without a frame time', () => {
    const clock = new CaptureClock(() => 5000);
    expect(clock.stamp(0, 2, 2048, 48000)).toBeCloseTo(5000 - 2048 / 48, 6);
  });
});
