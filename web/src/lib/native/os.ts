// OS-information plug-in.
import { invoke } from './commands';

export function platform(): Promise<string> {
  return invoke('plugin:os|platform');
}
