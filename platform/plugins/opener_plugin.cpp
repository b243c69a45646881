// plugin:opener: links go to the desktop's handler when the opener scope
// allows their address; revealing a file opens its folder, for files of the
// application's own folders only.

#include "platform/plugins/page_plugins.hpp"
#include "platform/plugins/path_scope.hpp"
#include "platform/plugins/plugin_args.hpp"
#include "platform/plugins/url_scope.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// posix_spawnp takes the environment for the child, and the process's own environ is passed on.
extern char** environ;

namespace plugins {
namespace {

namespace fs = std::filesystem;
using commands::CommandKind;
using commands::CommandResult;

// Only folder is resolved here, so path must already be canonical; an empty or unresolvable folder
// contains nothing. With folder /data/app, /data/app/x/f gives "x/f" and counts, /data/other gives
// "../other" and does not, and the folder itself gives "." and counts.
bool below(const fs::path& path, const fs::path& folder) {
  auto real_folder = canonical_path(folder, LastLink::follow);
  if (folder.empty() || !real_folder) return false;
  const auto inside = path.lexically_relative(*real_folder);
  return !inside.empty() && *inside.begin() != "..";
}

}  // namespace

common::Status open_with_xdg(common::TaskRuntime& runtime, const std::string& target) {
  std::string program = "xdg-open";
  // The target is a single argument with no shell in between, so spaces or quotes in it reach
  // xdg-open unchanged.
  std::vector<char*> argv = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH for the program and returns an error number rather than setting
  // errno.
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return common::fail("failed to run xdg-open: " + std::string(std::strerror(rc)));
  // xdg-open hands over to the desktop and ends; reap it off the caller's thread.
  (void)runtime.spawn_blocking([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  });
  return {};
}

std::vector<commands::CommandSpec> opener_plugin(const AppFolders& folders, SystemOpener open) {
  auto open_target = [open](const commands::CommandCall& call, const std::string& target) -> common::Status {
    // The handler a desktop picks may read a line break or an escape as more than the address.
    if (std::any_of(target.begin(), target.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
      return common::fail("Not allowed to open an address holding a control character");
    // A supplied opener replaces xdg-open but still sits behind the control-character check.
    return open ? open(target) : open_with_xdg(call.app.runtime(), target);
  };
  std::vector<commands::CommandSpec> commands;
  commands.push_back(plugin_command("opener", "open_url", CommandKind::task,
                                    [open_target](const commands::CommandCall& call) -> CommandResult {
                                      auto url = string_arg(call.args, "url");
                                      if (!url) return url.failure();
                                      // The address must match the opener scope before anything is
                                      // launched.
                                      if (!url_allowed(call.access.scopes, *url))
                                        return common::fail("Not allowed to open url " + *url);
                                      if (auto opened = open_target(call, *url); !opened) return opened.failure();
                                      return common::json_null();
                                    }));
  commands.push_back(plugin_command("opener", "reveal_item_in_dir", CommandKind::task,
                                    [open_target, folders](const commands::CommandCall& call) -> CommandResult {
                                      auto path = string_arg(call.args, "path");
                                      if (!path) return path.failure();
                                      auto real = canonical_path(fs::path(*path), LastLink::follow);
                                      std::error_code ec;
                                      // Canonicalizing first resolves links and "..", so the
                                      // folder test sees where the path really points. A path that
                                      // does not exist is refused.
                                      if (!real || !fs::exists(*real, ec))
                                        return common::fail("Not allowed to reveal path " + *path);
                                      // Only files under the app's local data or resource folders
                                      // may be revealed.
                                      if (!below(*real, folders.app_local_data) && !below(*real, folders.resource))
                                        return common::fail("Not allowed to reveal path " + *path);
                                      // The parent folder is opened, so the file itself is not
                                      // handed to a handler.
                                      if (auto opened = open_target(call, real->parent_path().string()); !opened)
                                        return opened.failure();
                                      return common::json_null();
                                    }));
  return commands;
}

}  // namespace plugins
