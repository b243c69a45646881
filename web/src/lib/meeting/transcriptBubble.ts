// What a transcript turn's bubble shows in the side panel.

import { clockText } from './timeText';

export interface TranscriptSentence {
  text: string;
}

export interface TranscriptTurn {
  speaker: string;
  start_time: number;
  end_time: number;
  text: string;
  sentences?: TranscriptSentence[] | null;
}

export interface TranscriptBubble {
  fromUser: boolean;
  initials: string;
  label: string;
  text: string;
  sentenceLines: string[];
  timeLine: string;
}

/** First letter of each blank-separated word, in capitals, at most two. */
export function speakerInitials(speaker: string): string {
  return speaker
    .split(' ')
    .filter((word) => word.length > 0)
    .slice(0, 2)
    .map((word) => word[0].toUpperCase())
    .join('');
}

export function transcriptBubble(turn: TranscriptTurn): TranscriptBubble {
  const fromUser = turn.speaker === 'User';
  const sentences = turn.sentences ?? [];
  const duration = (turn.end_time - turn.start_time).toFixed(1);
  return {
    fromUser,
    initials: speakerInitials(turn.speaker ?? ''),
    label: fromUser ? 'You' : 'Remote',
    text: turn.text,
    sentenceLines: sentences.length > 1 ? sentences.map((sentence) => sentence.text) : [],
    timeLine: `${clockText(turn.start_time)} - ${clockText(turn.end_time)} (${duration}s)`
  };
}
