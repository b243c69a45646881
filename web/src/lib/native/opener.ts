// Opener plug-in: links open in the system browser.
import { invoke } from './commands';

export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url });
}
