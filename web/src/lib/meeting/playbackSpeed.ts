// The player's speed button: 1x at first, each press the next rate, from 2 back to 0.75.

export const PLAYBACK_RATES = [0.75, 1, 1.25, 1.5, 2] as const;
export const INITIAL_PLAYBACK_RATE = 1;

export function nextPlaybackRate(rate: number): number {
  const index = PLAYBACK_RATES.indexOf(rate as (typeof PLAYBACK_RATES)[number]);
  return PLAYBACK_RATES[(index + 1) % PLAYBACK_RATES.length];
}

export function playbackRateText(rate: number): string {
  return `${rate}x`;
}
