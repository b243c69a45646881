#pragma once
// The plug-in host: routes the page's "plugin:<plugin>|<command>" invocations.
// Every invocation is first checked against the page's access rights (grants
// kept as data); a refused call answers "Command {name} not allowed by ACL" and
// no plug-in code runs. An allowed call reaches the registered command with
// the scopes of the grants that matched and the plug-in's global scope.
//
// The shell's bridge hands both kinds of invocation the same way:
//   if (!host.dispatch(invocation, caller, app) && !velmora_lib::dispatch_command(invocation, app))
//     invocation.respond(common::fail(velmora_lib::command_not_found(invocation.name)));

#include "commands/dispatch.hpp"
#include "common/json_text.hpp"

#include <nlohmann/json.hpp>  // scopes hold their entries by value

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plugins {

// Who sent an invocation.
struct Caller {
  std::string window_label;  // "main"
  bool local_page = true;    // a page the shell serves from the embedded page files
  std::string origin;        // for a remote page: "scheme://host[:port]", e.g. "asset://localhost"
};

// Allowed and denied entries, each a small JSON object ({"path": ...} or {"url": ...}).
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// One plug-in command granted to some windows and pages.
struct Grant {
  std::string plugin;                       // "sql"
  std::string command;                      // "select"
  std::string windows;                      // glob on window labels: "main", "*"
  bool local_pages = true;                  // granted to the shell's own pages
  std::vector<std::string> remote_origins;  // globs on remote origins, e.g. "asset://localhost"
  std::optional<int> scope;                 // number of a command scope
};

struct AccessRights {
  std::vector<Grant> grants;
  std::map<int, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // by plug-in name
};

// The scopes that an allowed call carries to its plug-in.
struct GrantedScopes {
  std::vector<Scope> command;  // of every matching grant that has one
  Scope global;                // the plug-in's global scope (empty when it has none)
};

// Delivers one message to the page's channel `id` (the page's progress
// callbacks). The shell's bridge implements it; it may be called from any thread.
using ChannelSink = std::function<void(std::uint64_t id, const common::JsonText& message)>;

// What a plug-in command receives.
struct PluginCall {
  const nlohmann::json& args;
  const Caller& caller;
  const GrantedScopes& scopes;
  commands::AppHandle& app;
  const ChannelSink& channel;
};

struct PluginCommand {
  std::string plugin;
  std::string command;
  // at_once: runs on the thread that calls dispatch (the window event loop);
  // task: runs on the task runtime's workers.
  commands::CommandKind kind = commands::CommandKind::task;
  std::function<commands::CommandResult(const PluginCall&)> run;
  // When set, tasks whose arguments give the same non-empty key run one after
  // another, in the order their invocations arrived.
  std::function<std::string(const nlohmann::json& args)> serial_key = nullptr;
};

// "Command plugin:menu|new not allowed by ACL".
std::string not_allowed_by_acl(const std::string& full_name);
// Answer of a granted command that this shell does not implement.
std::string not_supported(const std::string& full_name);

// "plugin:sql|select" -> {"sql", "select"}; nullopt for any other name.
struct PluginName {
  std::string plugin;
  std::string command;
};
std::optional<PluginName> parse_plugin_name(const std::string& name);

// Reads a channel argument: a number, {"id": number}, or "__CHANNEL__:<number>".
std::optional<std::uint64_t> channel_id(const nlohmann::json& value);

class PluginHost {
 public:
  explicit PluginHost(AccessRights rights);

  // Adds a command; one with the same plug-in and command replaces the older.
  void add(PluginCommand command);
  void add(std::vector<PluginCommand> commands);

  void set_channel_sink(ChannelSink sink);

  // The access check alone: the scopes of the matching grants, or nullopt
  // when no grant matches the caller's window and page.
  std::optional<GrantedScopes> check(const PluginName& name, const Caller& caller) const;

  // False when the name does not begin with "plugin:" (the invocation is left
  // untouched). Otherwise the invocation is answered exactly once: refused by
  // the access check, "not supported" for a granted command that has no
  // implementation, or by the command.
  bool dispatch(commands::Invocation& invocation, const Caller& caller, commands::AppHandle& app);

  const AccessRights& rights() const { return rights_; }

 private:
  std::shared_ptr<const PluginCommand> find(const PluginName& name) const;

  AccessRights rights_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const PluginCommand>> commands_;
  std::shared_ptr<ChannelSink> channel_;
};

}  // namespace plugins
