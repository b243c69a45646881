// Progress figures of the model downloads.

/**
 * Remaining time as text: "42s", or "2m 5s" from 60 s on. Rounds once, before
 * minutes and seconds are split, so the seconds never read 60.
 */
export function formatEta(seconds: number): string {
  const t = Math.max(0, Math.floor(seconds + 0.5));
  if (t < 60) return `${t}s`;
  return `${Math.floor(t / 60)}m ${t % 60}s`;
}

/** Whole percent of `total` in 0..100, or null while the total is unknown. */
export function percentOf(received: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(100, Math.max(0, Math.floor((received / total) * 100)));
}

/** Seconds left at the mean rate so far, or null while there is no rate or total. */
export function etaSeconds(total: number, received: number, elapsedSeconds: number): number | null {
  if (!(total > 0) || !(elapsedSeconds > 0)) return null;
  const rate = received / elapsedSeconds;
  if (!(rate > 0)) return null;
  return Math.max(0, (total - received) / rate);
}

/** The "content-length" header as a number of bytes, 0 when missing or not a number. */
export function contentLength(headers: Map<string, string>): number {
  const value = Number(headers.get('content-length'));
  return Number.isFinite(value) && value > 0 ? value : 0;
}
