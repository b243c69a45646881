#include "platform/shell/bridge_script.hpp"

namespace shell {
namespace {

// Shared by both transports; TRANSPORT defines post(name, args) -> Promise<envelope text>,
// assetBase, and starts the delivery of native envelopes.
constexpr const char* kCommon = R"JS(
(() => {
  if (window.__VELMORA__) return;
  const callbacks = new Map();
  let nextId = 1;
  function transformCallback(fn, once = false) {
    const id = nextId++;
    callbacks.set(id, (value) => {
      if (once) callbacks.delete(id);
      fn(value);
    });
    return id;
  }
  function deliver(envelope) {
    if (envelope.kind === 'event') {
      for (const [eventId, handler] of envelope.handlers) {
        const cb = callbacks.get(handler);
        if (cb) {
          try { cb({ event: envelope.event, id: eventId, payload: envelope.payload }); }
          catch (e) { console.error('event listener failed', e); }
        }
      }
    } else if (envelope.kind === 'channel') {
      const cb = callbacks.get(envelope.id);
      if (cb) {
        try { cb(envelope.message); } catch (e) { console.error('channel handler failed', e); }
      }
    }
  }
  let post, assetBase;
  /*TRANSPORT*/
  async function invoke(name, args = {}) {
    const text = await post(String(name), args === undefined ? {} : args);
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  }
  class Channel {
    constructor(onmessage) {
      this.onmessage = onmessage || (() => {});
      this.id = transformCallback((message) => this.onmessage(message));
    }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }
  async function listen(event, handler, options = {}) {
    let handlerId;
    handlerId = transformCallback((e) => { if (options.once) unlisten(); handler(e); });
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen',
        { event, target: options.target || { kind: 'Any' }, handler: handlerId });
    } catch (e) {
      callbacks.delete(handlerId);
      throw e;
    }
    let done = false;
    async function unlisten() {
      if (done) return;
      done = true;
      callbacks.delete(handlerId);
      await invoke('plugin:event|unlisten', { event, eventId });
    }
    return unlisten;
  }
  const api = Object.freeze({
    invoke,
    transformCallback,
    Channel,
    listen,
    once: (event, handler) => listen(event, handler, { once: true }),
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
    emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
    convertFileSrc: (path) => assetBase + encodeURIComponent(path),
  });
  Object.defineProperty(window, '__VELMORA__', { value: api, enumerable: false });
  Object.defineProperty(window, '__VELMORA_IPC__', { value: Object.freeze({ deliver }), enumerable: false });
})();
)JS";

// post serialises the whole message with JSON.stringify, which calls Channel.toJSON, so a channel
// in the args travels as "__CHANNEL__:" followed by its id. Every message carries the token.
constexpr const char* kWebView = R"JS(
  const handler = window.webkit.messageHandlers.velmora;
  const token = '/*TOKEN*/';
  post = (cmd, args) => handler.postMessage(JSON.stringify({ token, cmd, args }));
  assetBase = 'asset://localhost/';
)JS";

}  // namespace

std::string bridge_script_with_transport(const std::string& transport) {
  std::string script = kCommon;
  const std::string marker = "/*TRANSPORT*/";
  // Replaces only the first marker, and kCommon holds exactly one.
  script.replace(script.find(marker), marker.size(), transport);
  return script;
}

std::string webview_bridge_script(const std::string& token) {
  std::string transport = kWebView;
  const std::string marker = "/*TOKEN*/";
  // The token is inserted verbatim between single quotes in the JavaScript, so it is expected to
  // contain no quote, backslash or line break.
  transport.replace(transport.find(marker), marker.size(), token);
  return bridge_script_with_transport(transport);
}

}  // namespace shell
