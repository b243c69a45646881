// The samples a recording's waveform is drawn from: the file fetched and
// decoded at a low rate without opening an audio output (an offline context),
// so drawing it never competes with playback for the sound device.

const WAVEFORM_RATE = 8000;

export async function decodeWaveform(source: string, signal: AbortSignal): Promise<Float32Array> {
  const response = await fetch(source, { signal });
  if (!response.ok) throw new Error(`Failed to fetch ${source}: ${response.status}`);
  const bytes = await response.arrayBuffer();
  const decoded = await new OfflineAudioContext(1, 1, WAVEFORM_RATE).decodeAudioData(bytes);
  return decoded.getChannelData(0);
}
