// Times shown on the meeting screen: minutes (not padded), a colon and two-digit
// seconds, both cut to whole numbers.

export function clockText(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const minutes = Math.floor(whole / 60);
  return `${minutes}:${String(whole % 60).padStart(2, '0')}`;
}

/** The player's form: "00:00" for zero or a duration not yet known. */
export function playerTimeText(seconds: number | null | undefined): string {
  if (seconds == null || !Number.isFinite(seconds) || Math.floor(seconds) <= 0) return '00:00';
  return clockText(seconds);
}
