#pragma once
// The plug-in host: routes the page's "plugin:<plugin>|<command>" invocations.
// Every invocation is first checked against the page's access rights (grants
// kept as data); a refused call answers "Command {name} not allowed by ACL" and
// no plug-in code runs. An allowed call reaches the registered command, a
// CommandSpec under its full name, through the one dispatcher, with the caller,
// the scopes of the grants that matched and the plug-in's global scope.
//
// The shell's bridge hands both kinds of invocation the same way:
//   if (!host.dispatch(invocation, caller, app) && !velmora_lib::dispatch_command(invocation, app))
//     invocation.respond(common::fail(commands::command_not_found(invocation.name)));

#include "commands/call_access.hpp"
#include "commands/dispatch.hpp"
#include "common/json_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plugins {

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
  std::map<int, commands::Scope> command_scopes;
  std::map<std::string, commands::Scope> global_scopes;  // by plug-in name
};

// A plug-in's command: "plugin:<plugin>|<command>" in the one command record.
// at_once runs on the thread that calls dispatch (the window event loop);
// task runs on the task runtime's workers.
commands::CommandSpec plugin_command(const std::string& plugin, const std::string& command, commands::CommandKind kind,
                                     std::function<commands::CommandResult(const commands::CommandCall&)> run,
                                     std::function<std::string(const nlohmann::json& args)> serial_key = nullptr);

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

  // Adds a command; one of the same name replaces the older.
  void add(commands::CommandSpec command);
  void add(std::vector<commands::CommandSpec> commands);

  // The access check alone: the scopes of the matching grants, or nullopt
  // when no grant matches the caller's window and page.
  std::optional<commands::GrantedScopes> check(const PluginName& name, const commands::Caller& caller) const;

  // False when the name does not begin with "plugin:" (the invocation is left
  // untouched). Otherwise the invocation is answered exactly once: refused by
  // the access check, "not supported" for a granted command that has no
  // implementation, or by the command.
  bool dispatch(commands::Invocation& invocation, const commands::Caller& caller, commands::AppHandle& app);

  const AccessRights& rights() const { return rights_; }

 private:
  std::shared_ptr<const commands::CommandSpec> find(const std::string& name) const;

  AccessRights rights_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const commands::CommandSpec>> commands_;  // by invoked name
};

}  // namespace plugins
