#pragma once
// The bridge between the page and native code, whatever carries it (the
// window's web view, or the loopback test transport):
// - routes each invocation: names beginning "plugin:" to the plug-in host,
//   all others to the program's command table, which accepts them only from
//   the page's own origin in the top frame of window "main";
// - answers every invocation exactly once, on the thread that owns the page;
// - keeps the page's event listeners and delivers events from any thread to
//   every listener in emission order, and messages of progress channels.

#include "commands/dispatch.hpp"
#include "common/json_text.hpp"
#include "platform/plugins/plugin_host.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace shell {

// Runs closures on the thread that owns the pages, first in, first out.
using Poster = std::function<void(std::function<void()>)>;

// The program's command handler. It answers every invocation exactly once,
// also one whose name it does not know ("Command {name} not found").
using CommandDispatcher = std::function<void(commands::Invocation&, commands::AppHandle&)>;

// Answer text for the page: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
using ReplySink = std::function<void(const std::string& envelope)>;

// A page that receives native envelopes, called on the owner thread.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void deliver(const std::string& envelope) = 0;
};

// Who sent an invocation, as the transport saw it.
struct InvokeSource {
  commands::Caller caller;
  bool top_frame = false;  // the top frame of the window, holding the bridge's token
};

class Bridge {
 public:
  Bridge(commands::AppHandle& app, plugins::PluginHost& host, CommandDispatcher commands, Poster poster);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void invoke(std::string name, nlohmann::json args, const InvokeSource& source, ReplySink reply);

  // Sinks are attached and detached on the owner thread.
  void attach(const std::string& window_label, PageSink* sink);
  void detach(PageSink* sink);

  // Any thread. Events reach the listeners registered when emit is called.
  void emit(const std::string& event, const common::JsonText& payload);
  void emit_to(const std::string& window_label, const std::string& event, const common::JsonText& payload);
  void send_channel(std::uint64_t id, const common::JsonText& message);

  // plugin:event|listen, unlisten, emit, emit_to.
  std::vector<commands::CommandSpec> event_commands();

  // Called (on the thread of the listen call) after a listener is added.
  void set_listen_hook(std::function<void(const std::string& event)> hook);

  std::size_t listener_count(const std::string& event) const;

 private:
  struct Listener {
    std::string window_label;
    std::string event;
    std::uint64_t handler;
  };

  void emit_where(const std::string* window_label, const std::string& event, const common::JsonText& payload);
  void post_to(const std::string* window_label, std::string envelope);
  commands::CommandResult listen(const commands::CommandCall& call);
  commands::CommandResult unlisten(const commands::CommandCall& call);

  commands::AppHandle& app_;
  plugins::PluginHost& host_;
  CommandDispatcher commands_;
  Poster poster_;

  mutable std::mutex mutex_;  // listeners, sinks' labels, ids; held while posting to keep emission order
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_event_id_ = 1;
  std::multimap<std::string, PageSink*> sinks_;  // owner thread only
  std::function<void(const std::string&)> listen_hook_;
};

// Reply envelopes, also used by the transports for their own refusals.
std::string reply_ok(const common::JsonText& value);
std::string reply_error(const std::string& message);

// True for names the event plug-in accepts: letters, digits, "-", "/", ":", "_".
bool valid_event_name(const std::string& name);

}  // namespace shell
