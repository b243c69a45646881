// The meeting transcript document the native transcription writes and answers.

import type { TranscriptTurn } from './transcriptBubble';

export interface MeetingTranscript {
  full_conversation: string;
  turns: TranscriptTurn[];
  statistics?: Record<string, number>;
}
