/*
 * Picks the application's per-user folders from XDG variables with fallbacks, and creates a folder
 * only its owner may use. Only absolute variable values count; a relative or unset value falls
 * through to the next choice.
 */
#include "platform/shell/app_paths.hpp"

#include <cstdlib>
#include <system_error>

namespace shell {
namespace {

std::filesystem::path env_dir(const char* name) {
  const char* value = std::getenv(name);
  // A relative value such as "data" is ignored, as if unset.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

}  // namespace

std::filesystem::path app_local_data_dir(const std::string& identifier) {
  auto base = env_dir("XDG_DATA_HOME");
  if (base.empty()) {
    auto home = env_dir("HOME");
    // With no usable HOME either, this falls back to "/tmp/.local/share".
    base = (home.empty() ? std::filesystem::path("/tmp") : home) / ".local" / "share";
  }
  return base / identifier;
}

std::filesystem::path app_runtime_dir(const std::string& identifier) {
  auto base = env_dir("XDG_RUNTIME_DIR");
  return base.empty() ? app_local_data_dir(identifier) : base / identifier;
}

common::Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return common::fail("Failed to create folder " + dir.string() + ": " + ec.message());
  // The mode is replaced with owner-only rwx even when the folder already existed; parents created
  // on the way keep their default mode.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  if (ec) return common::fail("Failed to set the mode of " + dir.string() + ": " + ec.message());
  return {};
}

}  // namespace shell
