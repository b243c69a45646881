// A microphone buffer as `append_audio_data` takes it: each sample as a
// 32-bit little-endian float, four integers 0-255 per sample.

export function samplesToByteList(samples: Float32Array): number[] {
  const bytes = new DataView(new ArrayBuffer(samples.length * 4));
  for (let i = 0; i < samples.length; i++) bytes.setFloat32(i * 4, samples[i], true);
  return Array.from(new Uint8Array(bytes.buffer));
}

/**
 * When the first sample of a buffer of `frames` handed over just now was
 * captured, in milliseconds since the Unix epoch: a buffer comes as its last
 * sample is captured. WebKit's audio clock gives no better figure: a
 * buffer's playbackTime is taken when its event runs, not when it filled; its
 * currentTime trails the buffers it hands over by an output latency it does
 * not report; and its output timestamps are not on the page's clock.
 */
export function captureTime(frames: number, rate = 48000): number {
  return performance.timeOrigin + performance.now() - (frames / rate) * 1000;
}
