// Date and time texts of a meeting row (en-US, local time), shared by the
// meeting list and the meeting screen's header.

/** Reads "YYYY-MM-DD HH:MM:SS" (or an ISO-like text) as a local date and time. */
export function parseLocalDateTime(text: string | null | undefined): Date {
  const match = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/.exec(text ?? '');
  if (!match) return new Date(Number.NaN);
  const [, y, mo, d, h, mi, s] = match.map(Number);
  return new Date(y, mo - 1, d, h, mi, Number.isNaN(s) ? 0 : s);
}

function sameCalendarDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function yesterdayOf(today: Date): Date {
  return new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
}

/** "Today", "Yesterday" or null for any other day. */
export function relativeDayName(date: Date, now = new Date()): 'Today' | 'Yesterday' | null {
  if (sameCalendarDay(date, now)) return 'Today';
  if (sameCalendarDay(date, yesterdayOf(now))) return 'Yesterday';
  return null;
}

/** Such as 2:05 PM. */
export function timeText(date: Date): string {
  return date.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit', hour12: true });
}

/** "Today", "Yesterday", or such as 26 Nov. */
export function dayLabel(date: Date, now = new Date()): string {
  return relativeDayName(date, now) ?? `${date.getDate()} ${date.toLocaleString('en-US', { month: 'short' })}`;
}

/** Such as November 26, 2025. */
export function longDateText(date: Date): string {
  return date.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
}

/** The attendee list of a row's creation details, or null when there is none. */
export function attendeesOf(jsonData: string | null | undefined): unknown[] | null {
  if (jsonData == null) return null;
  try {
    const attendees = JSON.parse(jsonData)?.eventData?.attendees;
    return Array.isArray(attendees) ? attendees : null;
  } catch {
    return null;
  }
}

/** "1 Member" without a list, else the list's length and " Members". */
export function membersText(jsonData: string | null | undefined): string {
  const attendees = attendeesOf(jsonData);
  return attendees ? `${attendees.length} Members` : '1 Member';
}
