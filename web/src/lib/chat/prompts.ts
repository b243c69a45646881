// The two prompts sent to the local language model. Their whitespace is part
// of what the model was tuned on: keep it byte for byte.

/** The part of a meeting transcript that the prompts read. */
export interface PromptTranscript {
  full_conversation?: string | null;
}

const SUMMARY_INDENT = ' '.repeat(12);
const CHAT_INDENT = ' '.repeat(6);

/** Four lines, no final line feed; an empty or missing conversation is named as such. */
export function summaryPromptTemplate(transcript: PromptTranscript | null | undefined): string {
  const conversation = transcript?.full_conversation || 'No transcription available';
  return [
    'Meeting Transcript:',
    `${SUMMARY_INDENT}Full Transcription (User) & (Remote): ${conversation}`,
    `${SUMMARY_INDENT}---`,
    `${SUMMARY_INDENT}Using the above meeting transcript as context, generate a short summary with proper headings and points with markdown`
  ].join('\n');
}

/** Ends with a line feed and four blanks; the question goes in exactly as typed. */
export function chatPromptTemplate(transcript: PromptTranscript | null | undefined, question: string): string {
  const conversation = transcript?.full_conversation ?? 'No transcription';
  return [
    'Meeting Transcript:',
    `${CHAT_INDENT}${conversation}`,
    `${CHAT_INDENT}---`,
    `${CHAT_INDENT}Question: ${question}`,
    '    '
  ].join('\n');
}
