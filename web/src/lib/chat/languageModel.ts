// Loading the local language model: a processing run loads it before the
// summary, and a question before its answer, so a chat works on a stored
// meeting after a restart too. Once loaded, the native side answers at once.

import { toastFailure } from '$lib/errors';
import { invoke } from '$lib/native/commands';
import { languageModelDir } from '$lib/recording/recordingPaths';

export const MODEL_FAILED_TEXT = 'Could not load the language model';

/** Answers whether the model is loaded; a failure is logged and shown, never thrown. */
export async function loadLanguageModel(): Promise<boolean> {
  try {
    await invoke('llm_initialize', { modelDir: await languageModelDir() });
    console.log('✓ LLM model initialized');
    return true;
  } catch (error) {
    console.error('Failed to initialize LLM:', error);
    toastFailure(MODEL_FAILED_TEXT, error);
    return false;
  }
}
