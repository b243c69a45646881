import { describe, expect, it } from 'vitest';
import { chatPromptTemplate, summaryPromptTemplate } from './prompts';

const tail =
  'Using the above meeting transcript as context, generate a short summary with proper headings and points with markdown';

describe('summaryPromptTemplate', () => {
  it.each([
    ['a conversation', { full_conversation: 'User: hi\nRemote: hello' }, 'User: hi\nRemote: hello'],
    ['an empty conversation', { full_conversation: '' }, 'No transcription available'],
    ['no conversation field', {}, 'No transcription available'],
    ['no transcript', null, 'No transcription available']
  ])('with %s', (_name, transcript, shown) => {
    expect(summaryPromptTemplate(transcript)).toBe(
      'Meeting Transcript:\n' +
        `            Full Transcription (User) & (Remote): ${shown}\n` +
        '            ---\n' +
        `            ${tail}`
    );
  });

  it('has four lines, twelve leading blanks on lines 2 to 4 and no final line feed', () => {
    const lines = summaryPromptTemplate({ full_conversation: 'x' }).split('\n');
    expect(lines).toHaveLength(4);
    for (const line of lines.slice(1)) expect(line).toMatch(/^ {12}\S/);
    expect(lines[3].endsWith('markdown')).toBe(true);
  });
});

describe('chatPromptTemplate', () => {
  it.each([
    ['a conversation', { full_conversation: 'User: hi' }, 'User: hi'],
    ['an empty conversation, which stays empty', { full_conversation: '' }, ''],
    ['no conversation field', {}, 'No transcription'],
    ['no transcript', null, 'No transcription']
  ])('with %s', (_name, transcript, shown) => {
    expect(chatPromptTemplate(transcript, 'Why?')).toBe(
      `Meeting Transcript:\n      ${shown}\n      ---\n      Question: Why?\n    `
    );
  });

  it('keeps the question exactly as typed and ends with a line feed and four blanks', () => {
    const prompt = chatPromptTemplate({ full_conversation: 'c' }, '  two  words \n');
    expect(prompt).toContain('      Question:   two  words \n\n    ');
    expect(prompt.endsWith('\n    ')).toBe(true);
  });
});
