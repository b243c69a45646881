// The calendar screen's fixed content: the day's hour rows with sample events,
// and the month grid of 42 days from Monday.

export interface DayEvent {
  title: string;
  start: number; // minutes after midnight
  end: number;
}

export const SAMPLE_DAY_EVENTS: DayEvent[] = [
  { title: 'Mobile App Launch Prep', start: 8 * 60, end: 9 * 60 + 30 },
  { title: 'Product roadmap discussion', start: 9 * 60 + 30, end: 10 * 60 + 30 },
  { title: 'Design sprint kickoff', start: 11 * 60, end: 11 * 60 + 30 }
];

/** Days of the current month that carry sample events, with their titles. */
export const SAMPLE_MONTH_EVENTS: Record<number, string[]> = {
  1: ['Team standup'],
  7: ['Design review', 'Client call', 'Sprint planning'],
  11: ['Product demo'],
  16: ['Roadmap sync', '1:1 with manager'],
  22: ['Marketing sync', 'Budget review', 'Hiring panel', 'Retro'],
  24: ['Release party']
};

/** Two-digit 12-hour time with AM/PM, such as 01:00 AM or 12:30 PM. */
export function twelveHourText(minutes: number): string {
  const hours = Math.floor(minutes / 60) % 24;
  const hour12 = hours % 12 === 0 ? 12 : hours % 12;
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(hour12)}:${pad(minutes % 60)} ${hours < 12 ? 'AM' : 'PM'}`;
}

export const HOUR_LABELS = Array.from({ length: 24 }, (_, hour) => twelveHourText(hour * 60));

/** One pixel per minute; 4 pixels short of its length. */
export function eventBox(event: DayEvent): { top: number; height: number; label: string } {
  return {
    top: event.start,
    height: event.end - event.start - 4,
    label: `${twelveHourText(event.start)} - ${twelveHourText(event.end)}`
  };
}

export function longDateToday(now = new Date()): string {
  return now.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
}

export interface MonthCell {
  date: Date;
  inMonth: boolean;
  today: boolean;
}

/** 42 cells: the month's days led by the previous month's last days from Monday, then the next month's first days. */
export function monthCells(now = new Date()): MonthCell[] {
  const first = new Date(now.getFullYear(), now.getMonth(), 1);
  const lead = (first.getDay() + 6) % 7; // days since Monday
  return Array.from({ length: 42 }, (_, i) => {
    const date = new Date(now.getFullYear(), now.getMonth(), 1 - lead + i);
    return {
      date,
      inMonth: date.getMonth() === now.getMonth(),
      today:
        date.getFullYear() === now.getFullYear() &&
        date.getMonth() === now.getMonth() &&
        date.getDate() === now.getDate()
    };
  });
}
