// Native events.
import { invoke } from './commands';

export { listen, once, unlisten, type NativeEvent, type UnlistenFn } from './bridge';

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload });
}
