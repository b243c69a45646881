// A stand-in for the shell's bridge in logic tests: records every invocation
// and answers it from per-command handlers.
import type { EventHandler, NativeChannel, VelmoraBridge } from '../bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handle(cmd: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  uninstall(): void;
}

export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<string, EventHandler<unknown>[]>();
  const calls: FakeBridge['calls'] = [];
  let nextId = 1;

  class Channel<T> implements NativeChannel<T> {
    readonly id = nextId++;
    constructor(public onmessage: (message: T) => void = () => {}) {}
    toJSON() {
      return '__CHANNEL__:' + this.id;
    }
  }

  const api: VelmoraBridge = {
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const handler = handlers.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    transformCallback: () => nextId++,
    Channel: Channel as VelmoraBridge['Channel'],
    async listen(event, handler) {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return async () => {
        listeners.set(
          event,
          (listeners.get(event) ?? []).filter((h) => h !== handler)
        );
      };
    },
    async once(event, handler) {
      return api.listen(event, handler);
    },
    emit: async () => null,
    emitTo: async () => null,
    convertFileSrc: (path) => 'asset://localhost/' + encodeURIComponent(path)
  };
  Object.defineProperty(window, '__VELMORA__', { value: api, configurable: true });

  return {
    calls,
    handle: (cmd, handler) => handlers.set(cmd, handler),
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, id: 1, payload });
    },
    uninstall() {
      delete (window as { __VELMORA__?: unknown }).__VELMORA__;
    }
  };
}
