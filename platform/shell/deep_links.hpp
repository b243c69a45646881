#pragma once
// The deep-link plug-in: addresses of the application's URL schemes that
// arrive as launch arguments (of the first launch, or of a second launch
// forwarded by the single-instance check) reach the page as the event
// "deep-link://new-url" with the list of URLs; get_current answers the
// latest list.
//
// Links of the first launch arrive before the page listens: they are kept and
// emitted once the first listener of "deep-link://new-url" registers.

#include "platform/plugins/plugin_host.hpp"
#include "platform/shell/bridge.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

class DeepLinks {
 public:
  DeepLinks(Bridge& bridge, std::vector<std::string> schemes);

  // The schemes come from the context, known only when the shell starts.
  void set_schemes(std::vector<std::string> schemes);

  // The arguments that are links of one of the schemes, in order.
  std::vector<std::string> links_in(const std::vector<std::string>& arguments) const;

  // Links of the first launch: kept until the page listens.
  void start_with(const std::vector<std::string>& arguments);
  // Links of a later launch: emitted at once.
  void receive(const std::vector<std::string>& arguments);

  std::optional<std::vector<std::string>> current() const;

  // plugin:deep-link|get_current.
  std::vector<commands::CommandSpec> commands();

 private:
  void on_listen(const std::string& event);

  Bridge& bridge_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
  std::vector<std::string> pending_;
};

}  // namespace shell
