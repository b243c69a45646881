// A microphone buffer as `append_audio_data` takes it: each sample as a
// 32-bit little-endian float, four integers 0-255 per sample.

export function samplesToByteList(samples: Float32Array): number[] {
  const bytes = new DataView(new ArrayBuffer(samples.length * 4));
  for (let i = 0; i < samples.length; i++) bytes.setFloat32(i * 4, samples[i], true);
  return Array.from(new Uint8Array(bytes.buffer));
}
