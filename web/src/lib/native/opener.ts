// Opener plug-in: links open in the system browser.
import { invoke } from './bridge';

export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url });
}
