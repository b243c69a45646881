#pragma once
// The page side of the bridge: the script that defines window.__VELMORA__
// before any of the page's own scripts run.
//
//   __VELMORA__.invoke(name, args = {})  -> Promise: the JSON answer, or rejected with the message text
//   __VELMORA__.listen(event, handler)   -> Promise<unlisten()>; handler({event, id, payload})
//   __VELMORA__.once(event, handler)     -> Promise<unlisten()>
//   __VELMORA__.emit(event, payload), __VELMORA__.emitTo(target, event, payload)
//   new __VELMORA__.Channel(onmessage)   progress channel; pass it in invoke's args
//   __VELMORA__.convertFileSrc(path)     URL of a local file through the asset protocol
//
// Native code answers and delivers through window.__VELMORA_IPC__.deliver(envelope).

#include <string>

namespace shell {

// For the window's web view: posts to the script-message handler "velmora"
// with a per-run token that only the top frame's copy of this script holds.
std::string webview_bridge_script(const std::string& token);

// The script around another transport: `transport` is JavaScript that sets
// post(name, args) -> Promise<answer envelope text> and assetBase, and starts
// the delivery of native envelopes through deliver(envelope).
std::string bridge_script_with_transport(const std::string& transport);

}  // namespace shell
