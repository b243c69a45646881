/*
 * Routes "plugin:" invocations. The name is parsed, then check matches grants against the caller's
 * window and page and gathers scopes. After that, find looks up the registered CommandSpec and
 * dispatch_to runs it. Because the access check comes before the lookup, an ungranted name is
 * refused as not allowed even if nothing implements it. Commands sit in a mutex-guarded map of
 * shared pointers, so a record found here survives a later replacement.
 */
#include "platform/plugins/plugin_host.hpp"

#include "platform/plugins/glob.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace plugins {
namespace {

constexpr std::string_view kPrefix = "plugin:";

bool page_matches(const Grant& grant, const commands::Caller& caller) {
  // The shell's own pages match only through local_pages, and remote_origins apply only to other
  // pages.
  if (caller.local_page) return grant.local_pages;
  for (const auto& origin : grant.remote_origins)
    if (glob_match(origin, caller.origin)) return true;
  return false;
}

}  // namespace

commands::CommandSpec plugin_command(const std::string& plugin, const std::string& command, commands::CommandKind kind,
                                     std::function<commands::CommandResult(const commands::CommandCall&)> run,
                                     std::function<std::string(const nlohmann::json& args)> serial_key) {
  return {std::string(kPrefix) + plugin + "|" + command, kind, {}, std::move(run), std::move(serial_key)};
}

std::string not_allowed_by_acl(const std::string& full_name) { return "Command " + full_name + " not allowed by ACL"; }

std::string not_supported(const std::string& full_name) {
  return "Command " + full_name + " is not supported by this shell";
}

std::optional<PluginName> parse_plugin_name(const std::string& name) {
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  const auto rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  // A name with no bar, e.g. "plugin:sql", yields an empty command, which matches only a grant
  // whose command is empty.
  if (bar == std::string::npos) return PluginName{rest, ""};
  return PluginName{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::optional<std::uint64_t> channel_id(const nlohmann::json& value) {
  if (value.is_number_integer()) return count_value(value);
  if (value.is_object() && value.contains("id")) return count_value(value["id"]);
  if (value.is_string()) {
    const auto text = value.get<std::string>();
    const std::string tag = "__CHANNEL__:";
    if (text.compare(0, tag.size(), tag) != 0 || text.size() == tag.size()) return std::nullopt;
    std::uint64_t id = 0;
    for (std::size_t i = tag.size(); i < text.size(); ++i) {
      // Rejects any id above (UINT64_MAX - 9) / 10 before multiplying, so id * 10 + digit never
      // wraps. A few values that would fit are refused too. E.g. "__CHANNEL__:42" goes 4, then 42.
      if (text[i] < '0' || text[i] > '9' || id > (UINT64_MAX - 9) / 10) return std::nullopt;
      id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return id;
  }
  return std::nullopt;
}

PluginHost::PluginHost(AccessRights rights) : rights_(std::move(rights)) {}

void PluginHost::add(commands::CommandSpec command) {
  std::lock_guard lock(mutex_);
  auto name = command.name;
  // The name is copied first because command is moved into the new record in the same statement.
  commands_[name] = std::make_shared<const commands::CommandSpec>(std::move(command));
}

void PluginHost::add(std::vector<commands::CommandSpec> commands) {
  for (auto& command : commands) add(std::move(command));
}

std::optional<commands::GrantedScopes> PluginHost::check(const PluginName& name, const commands::Caller& caller) const {
  bool allowed = false;
  commands::GrantedScopes scopes;
  for (const auto& grant : rights_.grants) {
    // Every matching grant counts. A scope number missing from command_scopes adds no scope but
    // still allows the call.
    if (grant.plugin != name.plugin || grant.command != name.command) continue;
    if (!glob_match(grant.windows, caller.window_label) || !page_matches(grant, caller)) continue;
    allowed = true;
    if (grant.scope) {
      auto it = rights_.command_scopes.find(*grant.scope);
      if (it != rights_.command_scopes.end()) scopes.command.push_back(it->second);
    }
  }
  if (!allowed) return std::nullopt;
  // The plug-in's global scope is attached only after some grant has allowed the call.
  if (auto it = rights_.global_scopes.find(name.plugin); it != rights_.global_scopes.end()) scopes.global = it->second;
  return scopes;
}

std::shared_ptr<const commands::CommandSpec> PluginHost::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : it->second;
}

bool PluginHost::dispatch(commands::Invocation& invocation, const commands::Caller& caller, commands::AppHandle& app) {
  auto name = parse_plugin_name(invocation.name);
  if (!name) return false;
  auto scopes = check(*name, caller);
  if (!scopes) {
    invocation.respond(common::fail(not_allowed_by_acl(invocation.name)));
    return true;
  }
  auto command = find(invocation.name);
  if (!command) {
    invocation.respond(common::fail(not_supported(invocation.name)));
    return true;
  }
  // The caller and scopes go into one shared CallAccess that the command receives through
  // dispatch_to.
  auto access = std::make_shared<const commands::CallAccess>(commands::CallAccess{caller, std::move(*scopes)});
  commands::dispatch_to(std::move(command), std::move(access), invocation, app);
  return true;
}

}  // namespace plugins
