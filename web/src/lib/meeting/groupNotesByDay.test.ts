import { afterEach, describe, expect, it, vi } from 'vitest';
import { groupNotesByDay } from './groupNotesByDay';
import { attendeesOf, dayLabel, longDateText, membersText, parseLocalDateTime, timeText } from './noteDates';

const now = new Date(2026, 0, 1, 0, 30, 0); // just after midnight on New Year's Day
const row = (slug: string, datetime: string) => ({ slug, datetime, title: slug });

describe('groupNotesByDay', () => {
  afterEach(() => vi.restoreAllMocks());

  it('orders Today, Yesterday, then earlier days newest first, rows newest first', () => {
    const rows = [
      row('old', '2025-11-26 09:00:00'),
      row('today-early', '2026-01-01 00:05:00'),
      row('dec30', '2025-12-30 23:59:59'),
      row('yesterday', '2025-12-31 23:59:59'),
      row('today-late', '2026-01-01 00:20:00'),
      row('old-later', '2025-11-26 17:30:00')
    ];
    const groups = groupNotesByDay<(typeof rows)[number]>(rows, now);
    expect(groups.map(([key, list]) => [key, list.map((r) => r.slug)])).toEqual([
      ['Today', ['today-late', 'today-early']],
      ['Yesterday', ['yesterday']],
      ['December 30, 2025', ['dec30']],
      ['November 26, 2025', ['old-later', 'old']]
    ]);
  });

  it('compares whole dates: the same day a year ago is not today', () => {
    const groups = groupNotesByDay([row('a', '2025-01-01 00:10:00')], now);
    expect(groups.map(([key]) => key)).toEqual(['January 1, 2025']);
  });

  it('answers no groups for an empty list', () => {
    expect(groupNotesByDay([], now)).toEqual([]);
  });

  it('logs a value that is not a list and answers no groups', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(groupNotesByDay({ notes: [] }, now)).toEqual([]);
    expect(log).toHaveBeenCalledWith('Invalid data format:', { notes: [] });
  });
});

describe('row texts', () => {
  it('reads the stored text as local time', () => {
    const date = parseLocalDateTime('2025-11-26 14:05:09');
    expect([
      date.getFullYear(),
      date.getMonth(),
      date.getDate(),
      date.getHours(),
      date.getMinutes(),
      date.getSeconds()
    ]).toEqual([2025, 10, 26, 14, 5, 9]);
  });

  it.each([
    ['2025-11-26 14:05:00', /^2:05\sPM$/],
    ['2025-11-26 00:07:00', /^12:07\sAM$/],
    ['2025-11-26 09:30:00', /^9:30\sAM$/]
  ])('time of %s', (datetime, pattern) => {
    expect(timeText(parseLocalDateTime(datetime))).toMatch(pattern);
  });

  it.each([
    ['2026-01-01 00:00:00', 'Today'],
    ['2025-12-31 12:00:00', 'Yesterday'],
    ['2025-11-26 12:00:00', '26 Nov'],
    ['2025-01-01 00:10:00', '1 Jan']
  ])('day label of %s is %s', (datetime, label) => {
    expect(dayLabel(parseLocalDateTime(datetime), now)).toBe(label);
  });

  it('writes the long date', () => {
    expect(longDateText(parseLocalDateTime('2025-11-26 12:00:00'))).toBe('November 26, 2025');
  });

  it.each([
    [null, null, '1 Member'],
    ['not json', null, '1 Member'],
    ['{"eventData":{}}', null, '1 Member'],
    ['{"eventData":{"attendees":[1]}}', 1, '1 Members'],
    ['{"eventData":{"attendees":["a","b","c"]}}', 3, '3 Members']
  ])('json_data %j: %j attendees, %j', (jsonData, count, text) => {
    expect(attendeesOf(jsonData)?.length ?? null).toBe(count);
    expect(membersText(jsonData)).toBe(text);
  });
});
