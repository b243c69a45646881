// The meeting list's grouping: "Today", "Yesterday", then one group per
// earlier day under its long date; newest first everywhere.

import { longDateText, parseLocalDateTime, relativeDayName } from './noteDates';

export interface DatedRow {
  datetime: string;
}

export type NoteGroup<Row> = [key: string, rows: Row[]];

function timeOf(row: DatedRow): number {
  const time = parseLocalDateTime(row.datetime).getTime();
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

export function groupNotesByDay<Row extends DatedRow>(rows: unknown, now = new Date()): NoteGroup<Row>[] {
  if (!Array.isArray(rows)) {
    console.error('Invalid data format:', rows);
    return [];
  }
  const groups = new Map<string, { rows: Row[]; day: number }>();
  for (const row of rows as Row[]) {
    const date = parseLocalDateTime(row.datetime);
    const key = relativeDayName(date, now) ?? longDateText(date);
    const day = Number.isNaN(date.getTime())
      ? Number.NEGATIVE_INFINITY
      : new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
    const group = groups.get(key) ?? { rows: [], day };
    group.rows.push(row);
    groups.set(key, group);
  }
  const rank = (key: string) => (key === 'Today' ? 0 : key === 'Yesterday' ? 1 : 2);
  return [...groups.entries()]
    .sort(([a, ga], [b, gb]) => rank(a) - rank(b) || gb.day - ga.day)
    .map(([key, group]) => [key, group.rows.sort((x, y) => timeOf(y) - timeOf(x))]);
}
