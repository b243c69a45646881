// plugin:os: facts about the system, for the page's display. No host name.

#include "platform/plugins/page_plugins.hpp"

#include <sys/utsname.h>

#include <cstdlib>

namespace plugins {
namespace {

using commands::CommandKind;
using commands::CommandResult;

// "en_GB.UTF-8" -> "en-GB"; null when the environment names no locale.
nlohmann::json locale_tag() {
  // The variables are tried in this order and the first non-empty one wins, so LC_ALL overrides
  // LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    std::string tag = value;
    // Cuts off the codeset and modifier: "de_DE@euro" gives "de_DE", which then becomes "de-DE".
    tag = tag.substr(0, tag.find_first_of(".@"));
    // The C and POSIX locales name no language and are reported as "en-US".
    if (tag == "C" || tag == "POSIX") return "en-US";
    for (auto& c : tag)
      if (c == '_') c = '-';
    return tag;
  }
  return nullptr;
}

commands::CommandSpec fact(const char* name, std::function<nlohmann::json()> value) {
  return plugin_command("os", name, CommandKind::at_once,
                        [value = std::move(value)](const commands::CommandCall&) -> CommandResult {
                          return common::to_json_text(value());
                        });
}

}  // namespace

std::vector<commands::CommandSpec> os_plugin() {
  // Zero-initialized, so if uname fails, machine and release are empty strings.
  struct utsname system {};
  ::uname(&system);
  // Read once when the commands are built, and each fact returns its captured copy.
  const std::string machine = system.machine, release = system.release;
  return {
      fact("platform", [] { return "linux"; }),    fact("os_type", [] { return "linux"; }),
      fact("family", [] { return "unix"; }),       fact("arch", [machine] { return machine; }),
      fact("exe_extension", [] { return ""; }),    fact("version", [release] { return release; }),
      fact("locale", [] { return locale_tag(); }),
  };
}

}  // namespace plugins
