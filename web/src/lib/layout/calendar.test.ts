import { describe, expect, it } from 'vitest';
import { eventBox, HOUR_LABELS, longDateToday, monthCells, SAMPLE_DAY_EVENTS } from './calendar';

describe('calendar', () => {
  it('labels 24 hour rows from 12:00 AM to 11:00 PM', () => {
    expect(HOUR_LABELS).toHaveLength(24);
    expect([HOUR_LABELS[0], HOUR_LABELS[1], HOUR_LABELS[12], HOUR_LABELS[13], HOUR_LABELS[23]]).toEqual([
      '12:00 AM',
      '01:00 AM',
      '12:00 PM',
      '01:00 PM',
      '11:00 PM'
    ]);
  });

  it('places the sample events one pixel per minute, 4 pixels short', () => {
    expect(SAMPLE_DAY_EVENTS.map(eventBox)).toEqual([
      { top: 480, height: 86, label: '08:00 AM - 09:30 AM' },
      { top: 570, height: 56, label: '09:30 AM - 10:30 AM' },
      { top: 660, height: 26, label: '11:00 AM - 11:30 AM' }
    ]);
  });

  it('writes today in long US-English form', () => {
    expect(longDateToday(new Date(2026, 11, 14))).toBe('December 14, 2026');
  });

  it('fills 42 cells from Monday with the neighbouring months', () => {
    const cells = monthCells(new Date(2026, 11, 14)); // December 2026 starts on a Tuesday
    expect(cells).toHaveLength(42);
    expect(cells[0].date.getDate()).toBe(30);
    expect(cells[0].inMonth).toBe(false);
    expect(cells[1].date.getDate()).toBe(1);
    expect(cells.filter((c) => c.inMonth)).toHaveLength(31);
    expect(cells.filter((c) => c.today).map((c) => c.date.getDate())).toEqual([14]);
    expect(cells[41].date.getMonth()).toBe(0);
  });
});
