// plugin:autostart: start at login through an XDG autostart entry named
// after the product ("Velmora.desktop").

#include "platform/plugins/page_plugins.hpp"

#include <cstdlib>
#include <fstream>

namespace plugins {
namespace {

namespace fs = std::filesystem;
using commands::CommandKind;
using commands::CommandResult;

// Quoting of the Exec key: reserved characters inside double quotes, and "%"
// doubled so that it is not read as a field code.
std::string exec_value(const std::string& program) {
  // The value is wrapped in double quotes; a backslash becomes four backslashes, and a double
  // quote, backtick or dollar sign gets two backslashes before it, so undoing the string escaping
  // and then the quoting gives the character back. Example: a"b is written as "a\\"b".
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '\\') {
      quoted += "\\\\\\\\";  // escaped once for the string, once for the quoting
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    // A percent sign is written twice, so 50% becomes 50%%.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// A set autostart_dir is used as given; otherwise XDG_CONFIG_HOME counts only when it is an
// absolute path. With it unset and home /home/u, the entry is
// /home/u/.config/autostart/<product_name>.desktop.
fs::path entry_path(const PagePluginSettings& settings) {
  fs::path folder = settings.autostart_dir;
  if (folder.empty()) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    folder = config != nullptr && config[0] == '/' ? fs::path(config) : settings.folders.home / ".config";
    folder /= "autostart";
  }
  return folder / (settings.product_name + ".desktop");
}

}  // namespace

std::vector<commands::CommandSpec> autostart_plugin(const PagePluginSettings& settings) {
  // The values are copied out of settings, so each lambda holds its own copies.
  const auto entry = entry_path(settings);
  const auto name = settings.product_name;
  const auto program = settings.executable;
  std::vector<commands::CommandSpec> commands;
  commands.push_back(plugin_command(
      "autostart", "enable", CommandKind::task, [entry, name, program](const commands::CommandCall&) -> CommandResult {
        std::error_code ec;
        fs::create_directories(entry.parent_path(), ec);
        if (ec) return common::fail("failed to create " + entry.parent_path().string() + ": " + ec.message());
        // Truncating rewrites an existing entry, so enabling twice leaves one current file; write
        // errors show only in the stream state checked after close.
        std::ofstream out(entry, std::ios::trunc);
        out << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << name << "\nComment=" << name
            << " startup script\nExec=" << exec_value(program) << "\nStartupNotify=false\nTerminal=false\n";
        out.close();
        if (!out) return common::fail("failed to write " + entry.string());
        return common::json_null();
      }));
  commands.push_back(
      plugin_command("autostart", "disable", CommandKind::task, [entry](const commands::CommandCall&) -> CommandResult {
        std::error_code ec;
        // fs::remove sets no error for a missing file, so disabling when not enabled succeeds.
        fs::remove(entry, ec);
        if (ec) return common::fail("failed to remove " + entry.string() + ": " + ec.message());
        return common::json_null();
      }));
  commands.push_back(plugin_command("autostart", "is_enabled", CommandKind::task,
                                    [entry](const commands::CommandCall&) -> CommandResult {
                                      std::error_code ec;
                                      // An error while checking is read as not enabled.
                                      return common::to_json_text(fs::exists(entry, ec));
                                    }));
  return commands;
}

}  // namespace plugins
