// The chat of one meeting screen: its list, the question box, `askQuestion`,
// and its file. The stored chat is read when the screen opens and continued.

import { readTextFile, BaseDirectory } from '$lib/native/fs';
import { notePaths, saveChat } from '$lib/files/noteFiles';
import { CHAT_ERROR_REPLY, createChatMessage, parseChatFile, type ChatMessage, type ChatRole } from './chatMessage';
import { generate, generationState } from './generation.svelte';
import { loadLanguageModel } from './languageModel';
import { chatPromptTemplate, type PromptTranscript } from './prompts';

export const INITIAL_QUESTION = 'Whats the conclusion of this meeting?';

export async function loadChat(slug: string): Promise<ChatMessage[]> {
  return parseChatFile(await readTextFile(notePaths.chat(slug), { baseDir: BaseDirectory.AppLocalData }));
}

export class ChatLog {
  messages: ChatMessage[] = $state([]);
  question = $state(INITIAL_QUESTION);
  busy = $state(false);

  constructor(
    private readonly slug: string,
    private readonly transcript: () => PromptTranscript | null
  ) {}

  /** The send button is disabled while this or any other generation runs. */
  get sendDisabled(): boolean {
    return this.busy || generationState.busy;
  }

  /** Takes the stored chat as the start of this visit's list. */
  async restore(): Promise<void> {
    const stored = await loadChat(this.slug);
    if (stored.length > 0 && this.messages.length === 0) this.messages = stored;
  }

  private append(role: ChatRole, text: string): void {
    this.messages = [...this.messages, createChatMessage(role, text)];
    const list = this.messages;
    console.log('Chat data updated:', list);
    void saveChat(this.slug, list).catch(() => undefined);
  }

  async askQuestion(): Promise<void> {
    const question = this.question;
    if (question.trim() === '' || this.sendDisabled) return;
    this.busy = true;
    try {
      this.append('user', question);
      const prompt = chatPromptTemplate(this.transcript(), question);
      this.question = '';
      // After a restart no processing run has loaded the model yet.
      if (!(await loadLanguageModel())) throw new Error('The language model is not loaded');
      const answer = await generate(prompt);
      this.append('assistant', answer);
    } catch (error) {
      console.error(error);
      this.append('assistant', CHAT_ERROR_REPLY);
    } finally {
      this.busy = false;
    }
  }
}
