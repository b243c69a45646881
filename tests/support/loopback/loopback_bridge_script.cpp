/*
 * Builds the page-side transport for the loopback test server as a script fragment handed to
 * bridge_script_with_transport. The fragment assigns post and assetBase, which send calls as
 * same-origin POSTs and fetch local files by path. Events come from a server-sent event stream and
 * are passed to deliver.
 */
#include "tests/support/loopback/loopback_bridge_script.hpp"

#include "platform/shell/bridge_script.hpp"

namespace shell {
namespace {

// An answer stamped with X-Velmora-Events 5 while seen is 3 waits in held until an event with id 5
// or more arrives. release walks backwards so that splice does not skip entries. post first awaits
// the sync event, so seen starts at the count already sent when the stream opened.
constexpr const char* kLoopback = R"JS(
  const events = new EventSource('/__velmora/events');
  // Events and answers travel on two connections: each answer says how many
  // events went out before it, and waits here until they have been delivered.
  let seen = 0;
  const held = [];
  const release = () => {
    for (let i = held.length - 1; i >= 0; i--) if (held[i].after <= seen) held.splice(i, 1)[0].resolve();
  };
  const opened = new Promise((resolve) => {
    events.addEventListener('sync', (e) => {
      seen = Math.max(seen, Number(e.lastEventId) || 0);
      release();
      resolve();
    });
  });
  events.onmessage = (e) => {
    seen = Math.max(seen, Number(e.lastEventId) || 0);
    deliver(JSON.parse(e.data));
    release();
  };
  post = async (cmd, args) => {
    await opened;
    const response = await fetch('/__velmora/ipc', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    const text = await response.text();
    const after = Number(response.headers.get('X-Velmora-Events')) || 0;
    if (after > seen) await new Promise((resolve) => held.push({ after, resolve }));
    return text;
  };
  assetBase = '/__velmora/asset/';
)JS";

}  // namespace

std::string loopback_bridge_script() { return bridge_script_with_transport(kLoopback); }

}  // namespace shell
