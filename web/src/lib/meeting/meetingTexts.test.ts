import { describe, expect, it } from 'vitest';
import { nextPlaybackRate, playbackRateText } from './playbackSpeed';
import { clockText, playerTimeText } from './timeText';
import { speakerInitials, transcriptBubble } from './transcriptBubble';

describe('time texts', () => {
  it.each([
    [0, '0:00', '00:00'],
    [0.9, '0:00', '00:00'],
    [5, '0:05', '0:05'],
    [65.99, '1:05', '1:05'],
    [727, '12:07', '12:07'],
    [3600, '60:00', '60:00'],
    [Number.NaN, '0:00', '00:00'],
    [Number.POSITIVE_INFINITY, '0:00', '00:00']
  ])('%s seconds: bar %s, player %s', (seconds, bar, player) => {
    expect(clockText(seconds)).toBe(bar);
    expect(playerTimeText(seconds)).toBe(player);
  });

  it('shows 00:00 while the duration is not known', () => {
    expect(playerTimeText(undefined)).toBe('00:00');
    expect(playerTimeText(null)).toBe('00:00');
  });
});

describe('speed cycle', () => {
  it('goes 1x, 1.25x, 1.5x, 2x, 0.75x, 1x', () => {
    const seen = [1];
    for (let i = 0; i < 5; i++) seen.push(nextPlaybackRate(seen[seen.length - 1]));
    expect(seen.map(playbackRateText)).toEqual(['1x', '1.25x', '1.5x', '2x', '0.75x', '1x']);
  });
});

describe('transcript bubbles', () => {
  it.each([
    ['User', 'U'],
    ['Remote', 'R'],
    ['remote speaker two', 'RS'],
    ['  spaced  out ', 'SO'],
    ['', '']
  ])('initials of %j are %j', (speaker, initials) => {
    expect(speakerInitials(speaker)).toBe(initials);
  });

  it('labels the user "You" on the right and others "Remote" on the left', () => {
    const user = transcriptBubble({ speaker: 'User', start_time: 0, end_time: 1, text: 'a' });
    const remote = transcriptBubble({ speaker: 'Remote', start_time: 0, end_time: 1, text: 'b' });
    expect([user.fromUser, user.label]).toEqual([true, 'You']);
    expect([remote.fromUser, remote.label]).toEqual([false, 'Remote']);
  });

  it('cuts the two times to whole seconds and shows the duration with one decimal', () => {
    const bubble = transcriptBubble({ speaker: 'User', start_time: 3.9, end_time: 16.3, text: 'x' });
    expect(bubble.timeLine).toBe('0:03 - 0:16 (12.4s)');
    expect(transcriptBubble({ speaker: 'Remote', start_time: 59.5, end_time: 125, text: '' }).timeLine).toBe(
      '0:59 - 2:05 (65.5s)'
    );
  });

  it.each([
    [undefined, []],
    [[], []],
    [[{ text: 'One.' }], []],
    [
      [{ text: 'One.' }, { text: 'Two.' }, { text: 'Three.' }],
      ['One.', 'Two.', 'Three.']
    ]
  ])('sentences %j give the extra lines %j', (sentences, lines) => {
    const turn = { speaker: 'User', start_time: 0, end_time: 2, text: 'One. Two. Three.', sentences };
    expect(transcriptBubble(turn).sentenceLines).toEqual(lines);
  });
});
