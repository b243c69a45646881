import { describe, expect, it } from 'vitest';
import { createChatMessage, parseChatFile } from './chatMessage';

const user = { id: 'a', role: 'user', text: 'Q', createdAt: 1 };
const assistant = { id: 'b', role: 'assistant', text: 'A', createdAt: 2 };

describe('parseChatFile', () => {
  it.each([
    ['an empty file', '', []],
    ['text that is not JSON', '{broken', []],
    ['JSON that is not a list', '{"id":"a"}', []],
    ['a stored chat', JSON.stringify([user, assistant]), [user, assistant]],
    [
      'a list with malformed entries',
      JSON.stringify([user, null, { id: 'c', role: 'system', text: '', createdAt: 3 }, assistant]),
      [user, assistant]
    ]
  ])('reads %s', (_name, text, messages) => {
    expect(parseChatFile(text)).toEqual(messages);
  });
});

describe('createChatMessage', () => {
  it('makes a version-4 UUID and the creation time', () => {
    const message = createChatMessage('user', 'hi');
    expect(message.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(Math.abs(message.createdAt - Date.now())).toBeLessThan(1000);
    expect([message.role, message.text]).toEqual(['user', 'hi']);
  });
});
