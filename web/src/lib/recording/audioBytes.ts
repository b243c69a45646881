// A microphone buffer as `append_audio_data` takes it: each sample as a
// 32-bit little-endian float, four integers 0-255 per sample.

export function samplesToByteList(samples: Float32Array): number[] {
  const bytes = new DataView(new ArrayBuffer(samples.length * 4));
  for (let i = 0; i < samples.length; i++) bytes.setFloat32(i * 4, samples[i], true);
  return Array.from(new Uint8Array(bytes.buffer));
}

/**
 * Stamps microphone buffers by the audio graph's own frame clock, in
 * milliseconds since the Unix epoch, so a buffer's stamp does not move with
 * how late the script thread handles it. A buffer's frame time (its
 * processing event's time on the context clock) marks its last sample; the
 * context clock is put on the epoch by the smallest gap seen between the two
 * clocks read together, since a reading can only be late.
 */
export class CaptureClock {
  private contextZero = Infinity;

  constructor(private readonly now: () => number = () => performance.timeOrigin + performance.now()) {}

  /** When the first of `frames` samples at `rate` was captured; `currentTime`: the context clock now. */
  stamp(frameTime: number, currentTime: number, frames: number, rate: number): number {
    this.contextZero = Math.min(this.contextZero, this.now() - currentTime * 1000);
    const end = Number.isFinite(frameTime) && frameTime > 0 ? frameTime : currentTime;
    return this.contextZero + end * 1000 - (frames / rate) * 1000;
  }
}
