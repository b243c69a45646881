// One entry of a meeting's chat, as shown in the side panel and stored in its chat file.

import type { ChatMessage } from '$lib/files/noteFiles';

export type { ChatMessage };
export type ChatRole = ChatMessage['role'];

export const CHAT_ERROR_REPLY = '❌ Error generating response.';

export function createChatMessage(role: ChatRole, text: string): ChatMessage {
  return { id: crypto.randomUUID(), role, text, createdAt: Date.now() };
}

/** Reads a stored chat file; anything that is not a list of messages counts as no chat. */
export function parseChatFile(text: string): ChatMessage[] {
  if (!text.trim()) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter(
    (entry): entry is ChatMessage =>
      typeof entry === 'object' &&
      entry !== null &&
      typeof entry.id === 'string' &&
      (entry.role === 'user' || entry.role === 'assistant') &&
      typeof entry.text === 'string' &&
      typeof entry.createdAt === 'number'
  );
}
