// OS-information plug-in.
import { invoke } from './bridge';

export function platform(): Promise<string> {
  return invoke<string>('plugin:os|platform');
}
