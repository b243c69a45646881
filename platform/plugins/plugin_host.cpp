#include "platform/plugins/plugin_host.hpp"

#include "platform/plugins/glob.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace plugins {
namespace {

constexpr std::string_view kPrefix = "plugin:";

std::string key_of(const std::string& plugin, const std::string& command) { return plugin + "|" + command; }

bool page_matches(const Grant& grant, const Caller& caller) {
  if (caller.local_page) return grant.local_pages;
  for (const auto& origin : grant.remote_origins)
    if (glob_match(origin, caller.origin)) return true;
  return false;
}

}  // namespace

std::string not_allowed_by_acl(const std::string& full_name) { return "Command " + full_name + " not allowed by ACL"; }

std::string not_supported(const std::string& full_name) {
  return "Command " + full_name + " is not supported by this shell";
}

std::optional<PluginName> parse_plugin_name(const std::string& name) {
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  const auto rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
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
      if (text[i] < '0' || text[i] > '9' || id > (UINT64_MAX - 9) / 10) return std::nullopt;
      id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return id;
  }
  return std::nullopt;
}

PluginHost::PluginHost(AccessRights rights) : rights_(std::move(rights)), channel_(std::make_shared<ChannelSink>()) {}

void PluginHost::add(PluginCommand command) {
  std::lock_guard lock(mutex_);
  auto key = key_of(command.plugin, command.command);
  commands_[key] = std::make_shared<const PluginCommand>(std::move(command));
}

void PluginHost::add(std::vector<PluginCommand> commands) {
  for (auto& command : commands) add(std::move(command));
}

void PluginHost::set_channel_sink(ChannelSink sink) {
  std::lock_guard lock(mutex_);
  channel_ = std::make_shared<ChannelSink>(std::move(sink));
}

std::optional<GrantedScopes> PluginHost::check(const PluginName& name, const Caller& caller) const {
  bool allowed = false;
  GrantedScopes scopes;
  for (const auto& grant : rights_.grants) {
    if (grant.plugin != name.plugin || grant.command != name.command) continue;
    if (!glob_match(grant.windows, caller.window_label) || !page_matches(grant, caller)) continue;
    allowed = true;
    if (grant.scope) {
      auto it = rights_.command_scopes.find(*grant.scope);
      if (it != rights_.command_scopes.end()) scopes.command.push_back(it->second);
    }
  }
  if (!allowed) return std::nullopt;
  if (auto it = rights_.global_scopes.find(name.plugin); it != rights_.global_scopes.end()) scopes.global = it->second;
  return scopes;
}

std::shared_ptr<const PluginCommand> PluginHost::find(const PluginName& name) const {
  std::lock_guard lock(mutex_);
  auto it = commands_.find(key_of(name.plugin, name.command));
  return it == commands_.end() ? nullptr : it->second;
}

bool PluginHost::dispatch(commands::Invocation& invocation, const Caller& caller, commands::AppHandle& app) {
  auto name = parse_plugin_name(invocation.name);
  if (!name) return false;
  auto scopes = check(*name, caller);
  if (!scopes) {
    invocation.respond(common::fail(not_allowed_by_acl(invocation.name)));
    return true;
  }
  auto command = find(*name);
  if (!command) {
    invocation.respond(common::fail(not_supported(invocation.name)));
    return true;
  }
  std::shared_ptr<ChannelSink> channel;
  {
    std::lock_guard lock(mutex_);
    channel = channel_;
  }
  // The plug-in command as a command of the one dispatcher, under its full
  // name, carrying what the access check granted this caller.
  auto spec = std::make_shared<commands::CommandSpec>();
  spec->name = invocation.name;
  spec->kind = command->kind;
  spec->serial_key = command->serial_key;
  spec->run = [command, channel, caller, scopes = std::move(*scopes)](const nlohmann::json& args,
                                                                      commands::AppHandle& on) {
    return command->run(PluginCall{args, caller, scopes, on, *channel});
  };
  commands::dispatch_to(std::move(spec), invocation, app);
  return true;
}

}  // namespace plugins
