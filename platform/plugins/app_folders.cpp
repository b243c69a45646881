/*
 * Resolves the application's folders from the environment with XDG-style fallbacks, and maps
 * directory codes, names and $VARIABLE prefixes onto them. user_app_folders fills an AppFolders
 * once. base_directory picks an entry of named_folders by JSON integer code or name, and
 * expand_scope_variable replaces a pattern's leading variable with that folder's resolved path.
 * Entries without an AppFolders member are placed under home, and an empty result means the folder
 * is unavailable.
 */
#include "platform/plugins/app_folders.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <utility>
#include <vector>

namespace plugins {
namespace {

namespace fs = std::filesystem;

fs::path env_or(const char* name, const fs::path& fallback) {
  const char* value = std::getenv(name);
  // Only absolute values count; a relative value such as XDG_DATA_HOME=data falls back to
  // home/.local/share.
  if (value != nullptr && value[0] == '/') return fs::path(value);
  return fallback;
}

struct NamedFolder {
  int code;
  const char* name;
  const char* variable;
  // A pointer to the AppFolders field this entry resolves to.
  fs::path AppFolders::*member;  // null: below home, see `home_child`
  const char* home_child;
};

// The page's directory list, by number and name.
const std::vector<NamedFolder>& named_folders() {
  // Codes 20 and 22 have no entry, so they are reported as unknown base directories. Data and
  // LocalData both resolve to AppFolders::data.
  static const std::vector<NamedFolder> folders = {
      {1, "Audio", "$AUDIO", nullptr, "Music"},
      {2, "Cache", "$CACHE", &AppFolders::cache, nullptr},
      {3, "Config", "$CONFIG", &AppFolders::config, nullptr},
      {4, "Data", "$DATA", &AppFolders::data, nullptr},
      {5, "LocalData", "$LOCALDATA", &AppFolders::data, nullptr},
      {6, "Document", "$DOCUMENT", nullptr, "Documents"},
      {7, "Download", "$DOWNLOAD", nullptr, "Downloads"},
      {8, "Picture", "$PICTURE", nullptr, "Pictures"},
      {9, "Public", "$PUBLIC", nullptr, "Public"},
      {10, "Video", "$VIDEO", nullptr, "Videos"},
      {11, "Resource", "$RESOURCE", &AppFolders::resource, nullptr},
      {12, "Temp", "$TEMP", &AppFolders::temp, nullptr},
      {13, "AppConfig", "$APPCONFIG", &AppFolders::app_config, nullptr},
      {14, "AppData", "$APPDATA", &AppFolders::app_data, nullptr},
      {15, "AppLocalData", "$APPLOCALDATA", &AppFolders::app_local_data, nullptr},
      {16, "AppCache", "$APPCACHE", &AppFolders::app_cache, nullptr},
      {17, "AppLog", "$APPLOG", &AppFolders::app_log, nullptr},
      {18, "Desktop", "$DESKTOP", nullptr, "Desktop"},
      {19, "Executable", "$EXE", &AppFolders::executable_dir, nullptr},
      {21, "Home", "$HOME", &AppFolders::home, nullptr},
      {23, "Template", "$TEMPLATE", nullptr, "Templates"},
  };
  return folders;
}

fs::path folder_of(const AppFolders& folders, const NamedFolder& named) {
  if (named.member != nullptr) return folders.*named.member;
  // Without a home, a home-relative folder is empty, and both callers turn that into a failure.
  if (folders.home.empty()) return {};
  return folders.home / named.home_child;
}

fs::path real_or_given(const fs::path& folder) {
  std::error_code ec;
  // weakly_canonical resolves symlinks in the existing part of the path; on an error the path is
  // only normalised lexically.
  auto real = fs::weakly_canonical(folder, ec);
  return ec ? folder.lexically_normal() : real;
}

}  // namespace

AppFolders user_app_folders(const std::string& identifier, const fs::path& resource) {
  AppFolders folders;
  folders.home = env_or("HOME", "/root");
  folders.data = env_or("XDG_DATA_HOME", folders.home / ".local/share");
  folders.config = env_or("XDG_CONFIG_HOME", folders.home / ".config");
  folders.cache = env_or("XDG_CACHE_HOME", folders.home / ".cache");
  folders.temp = env_or("TMPDIR", "/tmp");
  // The local and roaming data folders are the same directory here.
  folders.app_local_data = folders.data / identifier;
  folders.app_data = folders.data / identifier;
  folders.app_config = folders.config / identifier;
  folders.app_cache = folders.cache / identifier;
  folders.app_log = folders.app_local_data / "logs";
  folders.resource = resource;
  std::error_code ec;
  // executable_dir stays empty when the link cannot be read, so Executable and $EXE then fail.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) folders.executable_dir = exe.parent_path();
  return folders;
}

common::Result<fs::path> base_directory(const AppFolders& folders, const nlohmann::json& directory) {
  for (const auto& named : named_folders()) {
    // JSON 3 and "Config" both match Config; a float such as 3.0 or any other type matches
    // nothing.
    const bool same = (directory.is_number_integer() && directory.get<long long>() == named.code) ||
                      (directory.is_string() && directory.get<std::string>() == named.name);
    if (!same) continue;
    auto folder = folder_of(folders, named);
    if (folder.empty()) return common::fail(std::string("Unknown path: no folder for ") + named.name);
    return folder;
  }
  return common::fail("Unknown base directory: " + directory.dump());
}

std::optional<std::string> expand_scope_variable(const AppFolders& folders, const std::string& pattern) {
  // An empty pattern, or one without a leading $, is returned unchanged.
  if (pattern.empty() || pattern[0] != '$') return pattern;
  // "$APPDATA/db/x" gives the variable "$APPDATA" and the rest "/db/x", which is appended to the
  // resolved folder. The match is exact, so "$APPDATAX" is unknown.
  const auto end = pattern.find('/');
  const auto variable = pattern.substr(0, end);
  for (const auto& named : named_folders()) {
    if (variable != named.variable) continue;
    auto folder = folder_of(folders, named);
    if (folder.empty()) return std::nullopt;
    return real_or_given(folder).string() + (end == std::string::npos ? "" : pattern.substr(end));
  }
  return std::nullopt;
}

}  // namespace plugins
