// Page side of the native bridge. The shell injects `window.__VELMORA__`
// before any page script runs (in the window and in the loopback test
// transport alike); everything here goes through it. Commands are run through
// the typed `invoke` of ./commands.

export type InvokeArgs = Record<string, unknown>;

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: NativeEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

/** A progress channel: the native side posts messages to it while a command runs. */
export interface NativeChannel<T> {
  onmessage: (message: T) => void;
  readonly id: number;
  toJSON(): string;
}

export interface VelmoraBridge {
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
  transformCallback(fn: (value: unknown) => void, once?: boolean): number;
  Channel: new <T>(onmessage?: (message: T) => void) => NativeChannel<T>;
  listen(event: string, handler: EventHandler<unknown>, options?: { once?: boolean }): Promise<UnlistenFn>;
  once(event: string, handler: EventHandler<unknown>): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: unknown, event: string, payload?: unknown): Promise<unknown>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __VELMORA__?: VelmoraBridge;
  }
}

export function nativeBridge(): VelmoraBridge {
  const api = typeof window === 'undefined' ? undefined : window.__VELMORA__;
  if (!api) throw new Error('The native bridge is not available');
  return api;
}

/** Listens to a native event; the answer removes the listener again. */
export function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  try {
    return nativeBridge().listen(event, handler as EventHandler<unknown>);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  try {
    return nativeBridge().once(event, handler as EventHandler<unknown>);
  } catch (error) {
    return Promise.reject(error);
  }
}

export async function unlisten(stop: UnlistenFn): Promise<void> {
  await stop();
}

/** A progress channel to pass as a command argument. */
export function createChannel<T>(onmessage: (message: T) => void): NativeChannel<T> {
  const api = nativeBridge();
  return new api.Channel<T>(onmessage);
}

/** The URL under which the page can load a local file (asset protocol). */
export function convertFileSrc(path: string): string {
  return nativeBridge().convertFileSrc(path);
}
