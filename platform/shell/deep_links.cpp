/*
 * Picks deep links out of process arguments and hands them to the page as the deep-link event.
 * Links given at launch wait in pending_ until the page listens for that event; the bridge hook
 * then calls on_listen, which emits them once. Links received later are emitted at once and
 * discard anything pending. current_ keeps the newest set for get_current, which returns null
 * before any link arrives.
 */
#include "platform/shell/deep_links.hpp"

#include <strings.h>

namespace shell {

// Replaces any listen hook the bridge already had.
DeepLinks::DeepLinks(Bridge& bridge, std::vector<std::string> schemes) : bridge_(bridge), schemes_(std::move(schemes)) {
  bridge_.set_listen_hook([this](const std::string& event) { on_listen(event); });
}

void DeepLinks::set_schemes(std::vector<std::string> schemes) {
  std::lock_guard lock(mutex_);
  schemes_ = std::move(schemes);
}

std::vector<std::string> DeepLinks::links_in(const std::vector<std::string>& arguments) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> links;
  for (const auto& argument : arguments)
    for (const auto& scheme : schemes_) {
      const std::string prefix = scheme + "://";
      // Case-insensitive prefix test. The argument must be longer than "<scheme>://", and the
      // break adds it only once when several schemes match.
      if (argument.size() > prefix.size() && strncasecmp(argument.c_str(), prefix.c_str(), prefix.size()) == 0) {
        links.push_back(argument);
        break;
      }
    }
  return links;
}

void DeepLinks::start_with(const std::vector<std::string>& arguments) {
  auto links = links_in(arguments);
  if (links.empty()) return;
  std::lock_guard lock(mutex_);
  current_ = links;
  pending_ = std::move(links);
}

void DeepLinks::receive(const std::vector<std::string>& arguments) {
  auto links = links_in(arguments);
  if (links.empty()) return;
  {
    std::lock_guard lock(mutex_);
    current_ = links;
    // Cleared so launch links cannot be delivered after these newer ones.
    pending_.clear();
  }
  bridge_.emit(kDeepLinkEvent, common::to_json_text(links));
}

void DeepLinks::on_listen(const std::string& event) {
  if (event != kDeepLinkEvent) return;
  std::vector<std::string> links;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties pending_, so only the first listen for the event gets the launch links.
    // That listener is already registered when the hook runs.
    links.swap(pending_);
  }
  if (!links.empty()) bridge_.emit(kDeepLinkEvent, common::to_json_text(links));
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::vector<commands::CommandSpec> DeepLinks::commands() {
  return {plugins::plugin_command("deep-link", "get_current", commands::CommandKind::at_once,
                                  [this](const commands::CommandCall&) -> commands::CommandResult {
                                    auto links = current();
                                    return links ? common::to_json_text(*links) : common::json_null();
                                  })};
}

}  // namespace shell
