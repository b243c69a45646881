/*
 * Connects the page to native code. invoke sends each call either to the plug-in host or, from the
 * main window's own top-level page, to the program's command table, and turns the result into an
 * ok or error envelope that the poster delivers on the owner thread. Listeners are stored under
 * mutex_ with the window that registered them. emit groups matching listeners by window into one
 * envelope each and queues it through post_to while still holding the lock, so envelopes reach
 * pages in emission order.
 */
#include "platform/shell/bridge.hpp"

#include "common/json_bounds.hpp"
#include "common/log.hpp"

#include <cctype>
#include <optional>
#include <utility>

namespace shell {
namespace {

using commands::CommandKind;
using commands::CommandResult;

std::string dump(const nlohmann::json& value) {
  // Gives compact output and replaces invalid UTF-8 with U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Checks a JSON text from native code before it is placed in the page.
std::optional<nlohmann::json> parse_payload(const common::JsonText& payload, const std::string& what) {
  // Parsed with exceptions off, so bad text yields a discarded value. Callers re-serialise the
  // result, so only well-formed JSON is placed in an envelope.
  auto parsed = nlohmann::json::parse(payload.text, nullptr, false);
  if (parsed.is_discarded()) {
    common::log::warning("⚠️ dropped " + what + ": its payload is not JSON");
    return std::nullopt;
  }
  return parsed;
}

// A callback or event id: a non-negative whole number.
std::optional<std::uint64_t> id_of(const nlohmann::json& args, const char* key) {
  if (!args.contains(key)) return std::nullopt;
  const auto& value = args[key];
  // Unsigned and non-negative signed integers pass; 1.5, "3", -1 and null give nullopt.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::string target_label(const nlohmann::json& target) {
  // Accepts a bare string or an object with a string "label"; anything else gives "", which
  // emit_to refuses.
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object() && target.contains("label") && target["label"].is_string())
    return target["label"].get<std::string>();
  return "";
}

}  // namespace

std::string reply_ok(const common::JsonText& value) {
  // The value's text is spliced in without reparsing, so it must already be one JSON value. Empty
  // text becomes null, and "42" gives {"ok":true,"value":42}.
  return "{\"ok\":true,\"value\":" + (value.text.empty() ? std::string("null") : value.text) + "}";
}

std::string reply_error(const std::string& message) { return dump({{"ok", false}, {"error", message}}); }

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

Bridge::Bridge(commands::AppHandle& app, plugins::PluginHost& host, CommandDispatcher commands, Poster poster)
    : app_(app), host_(host), commands_(std::move(commands)), poster_(std::move(poster)) {}

void Bridge::invoke(std::string name, nlohmann::json args, const InvokeSource& source, ReplySink reply) {
  auto poster = poster_;
  commands::Invocation invocation{std::move(name), std::move(args),
                                  [poster, reply = std::move(reply)](CommandResult result) {
                                    // Runs on whichever thread answers. The envelope is built
                                    // there, and only the call to reply is posted to the owner
                                    // thread.
                                    std::string envelope = result ? reply_ok(*result) : reply_error(result.error());
                                    poster([reply, envelope = std::move(envelope)] { reply(envelope); });
                                  }};
  // Commands and plug-ins copy and write their arguments recursively.
  if (!common::json_depth_within(invocation.args())) {
    // Too-deep arguments are refused before any handler sees them, through the same respond path,
    // so the page still gets its answer.
    invocation.respond(
        common::fail("invalid args for command `" + invocation.name + "`: " + common::json_too_deep_text()));
    return;
  }
  // A true return means the host took the invocation. Otherwise only the top frame of window
  // "main" showing the local page may reach the command table.
  if (host_.dispatch(invocation, source.caller, app_)) return;
  const bool own_page = source.top_frame && source.caller.window_label == "main" && source.caller.local_page;
  if (!own_page) {
    invocation.respond(common::fail("Command " + invocation.name + " not allowed from this page"));
    return;
  }
  commands_(invocation, app_);
}

void Bridge::attach(const std::string& window_label, PageSink* sink) {
  std::lock_guard lock(mutex_);
  sinks_.emplace(window_label, sink);
}

void Bridge::detach(PageSink* sink) {
  std::lock_guard lock(mutex_);
  // Removes every entry for this sink whatever its label. erase returns the next iterator, so the
  // loop never touches an erased one.
  for (auto it = sinks_.begin(); it != sinks_.end();) it = it->second == sink ? sinks_.erase(it) : std::next(it);
}

void Bridge::post_to(const std::string* window_label, std::string envelope) {
  // Called under mutex_, so envelopes are queued in the order of the calls.
  std::string label = window_label ? *window_label : std::string();
  // A null label means every sink. The label is copied into the closure because the pointer need
  // not outlive this call.
  bool all = window_label == nullptr;
  poster_([this, label, all, envelope = std::move(envelope)] {
    std::vector<PageSink*> targets;
    {
      // Sinks are looked up when the closure runs, not at emit time, so a sink detached before
      // then gets nothing.
      std::lock_guard lock(mutex_);
      for (const auto& [sink_label, sink] : sinks_)
        if (all || sink_label == label) targets.push_back(sink);
    }
    // deliver is called after unlocking, so a sink may call back into the bridge without
    // deadlocking on the non-recursive mutex.
    for (auto* sink : targets) sink->deliver(envelope);
  });
}

void Bridge::emit_where(const std::string* window_label, const std::string& event, const common::JsonText& payload) {
  auto parsed = parse_payload(payload, "event " + event);
  if (!parsed) return;
  // Held through post_to so that concurrent emits queue their envelopes in the order they took the
  // lock.
  std::lock_guard lock(mutex_);
  std::map<std::string, nlohmann::json> handlers_by_window;
  // listeners_ is ordered by id, so each window's handlers appear in registration order as
  // [eventId, handlerId] pairs, the shape the page script destructures. No envelope is posted for
  // a window without a match.
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event || (window_label && listener.window_label != *window_label)) continue;
    auto& handlers = handlers_by_window[listener.window_label];
    if (handlers.is_null()) handlers = nlohmann::json::array();
    handlers.push_back({id, listener.handler});
  }
  for (auto& [label, handlers] : handlers_by_window)
    post_to(&label, dump({{"kind", "event"}, {"event", event}, {"payload", *parsed}, {"handlers", handlers}}));
}

void Bridge::emit(const std::string& event, const common::JsonText& payload) { emit_where(nullptr, event, payload); }

void Bridge::emit_to(const std::string& window_label, const std::string& event, const common::JsonText& payload) {
  emit_where(&window_label, event, payload);
}

void Bridge::send_channel(std::uint64_t id, const common::JsonText& message) {
  auto parsed = parse_payload(message, "channel message");
  if (!parsed) return;
  std::lock_guard lock(mutex_);
  // Goes to every attached sink; a page drops a message whose id has no callback.
  post_to(nullptr, dump({{"kind", "channel"}, {"id", id}, {"message", *parsed}}));
}

void Bridge::set_listen_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  listen_hook_ = std::move(hook);
}

std::size_t Bridge::listener_count(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, listener] : listeners_) count += listener.event == event ? 1 : 0;
  return count;
}

CommandResult Bridge::listen(const commands::CommandCall& call) {
  const auto& args = call.args;
  if (!args.contains("event") || !args["event"].is_string() || !valid_event_name(args["event"].get<std::string>()))
    return common::fail("invalid args `event` for command `listen`: expected a valid event name");
  const auto handler = id_of(args, "handler");
  if (!handler) return common::fail("invalid args `handler` for command `listen`: expected a callback id");
  const auto event = args["event"].get<std::string>();
  std::function<void(const std::string&)> hook;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are never reused. The listener is tied to the caller's window, which
    // unlisten checks.
    id = next_event_id_++;
    listeners_[id] = Listener{call.access.caller.window_label, event, *handler};
    hook = listen_hook_;
  }
  // Runs after unlocking because the hook may emit, which takes mutex_ again. The new listener is
  // already stored, so it receives such an emit.
  if (hook) hook(event);
  return common::to_json_text(id);
}

CommandResult Bridge::unlisten(const commands::CommandCall& call) {
  const auto& args = call.args;
  const auto event_id = id_of(args, "eventId");
  if (!event_id) return common::fail("invalid args `eventId` for command `unlisten`: expected an event id");
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(*event_id);
  // An unknown id or another window's listener is ignored, and null is still returned; the "event"
  // argument is not read.
  if (it != listeners_.end() && it->second.window_label == call.access.caller.window_label) listeners_.erase(it);
  return common::json_null();
}

std::vector<commands::CommandSpec> Bridge::event_commands() {
  auto payload_of = [](const nlohmann::json& args) {
    return common::to_json_text(args.contains("payload") ? args["payload"] : nlohmann::json());
  };
  auto event_of = [](const nlohmann::json& args) -> std::optional<std::string> {
    if (!args.contains("event") || !args["event"].is_string()) return std::nullopt;
    auto event = args["event"].get<std::string>();
    if (!valid_event_name(event)) return std::nullopt;
    return event;
  };
  // The handlers capture this, so the bridge must outlive the specs returned here.
  return {
      plugins::plugin_command("event", "listen", CommandKind::at_once,
                              [this](const commands::CommandCall& c) { return listen(c); }),
      plugins::plugin_command("event", "unlisten", CommandKind::at_once,
                              [this](const commands::CommandCall& c) { return unlisten(c); }),
      plugins::plugin_command("event", "emit", CommandKind::at_once,
                              [this, payload_of, event_of](const commands::CommandCall& c) -> CommandResult {
                                auto event = event_of(c.args);
                                if (!event)
                                  return common::fail(
                                      "invalid args `event` for command `emit`: expected a valid event name");
                                emit(*event, payload_of(c.args));
                                return common::json_null();
                              }),
      plugins::plugin_command(
          "event", "emit_to", CommandKind::at_once,
          [this, payload_of, event_of](const commands::CommandCall& c) -> CommandResult {
            auto event = event_of(c.args);
            if (!event) return common::fail("invalid args `event` for command `emit_to`: expected a valid event name");
            // An empty label is refused before anything is emitted.
            const auto label = c.args.contains("target") ? target_label(c.args["target"]) : std::string();
            if (label.empty()) return common::fail("invalid args `target` for command `emit_to`: expected a label");
            emit_to(label, *event, payload_of(c.args));
            return common::json_null();
          }),
  };
}

}  // namespace shell
