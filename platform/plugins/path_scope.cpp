/*
 * Turns a requested path into a canonical one and checks it against glob scopes. scoped_path first
 * calls canonical_path, which refuses relative paths, NUL bytes and dangling links. Only then does
 * it call scope_allows with the "path" key, so globs see resolved text, not what the page sent.
 * scope_allows merges the plug-in's global allow and deny lists with those of every matched
 * command scope, and a deny anywhere beats every allow.
 */
#include "platform/plugins/path_scope.hpp"

#include "platform/plugins/glob.hpp"

#include <sys/stat.h>

namespace plugins {
namespace {

namespace fs = std::filesystem;

// A link that weakly_canonical left in place is one whose target is missing;
// following it later could create or write a file anywhere.
bool holds_link(const fs::path& path) {
  // Uses lstat one component at a time, which reports a link itself rather than its target.
  fs::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0) return false;  // nothing below a missing part exists
    if (S_ISLNK(info.st_mode)) return true;
  }
  return false;
}

bool matches_any(const std::vector<nlohmann::json>& entries, const std::string& key, const std::string& text,
                 const AppFolders& folders, GlobMode mode) {
  for (const auto& entry : entries) {
    // Malformed entries are skipped rather than failing, as are patterns whose variable expansion
    // fails.
    if (!entry.is_object() || !entry.contains(key) || !entry[key].is_string()) continue;
    auto pattern = expand_scope_variable(folders, entry[key].get<std::string>());
    if (pattern && glob_match(*pattern, text, mode)) return true;
  }
  return false;
}

}  // namespace

common::Result<fs::path> canonical_path(const fs::path& path, LastLink last) {
  if (!path.is_absolute()) return common::fail("path must be absolute: " + path.string());
  // The system would read the path only up to the NUL, a name other than the one checked.
  if (path.native().find('\0') != std::string::npos) return common::fail("path holds a NUL character");
  std::error_code ec;
  fs::path resolved;
  if (last == LastLink::follow) {
    resolved = fs::weakly_canonical(path, ec);
  } else {
    // Under keep, the last name is taken lexically and only its parent is canonicalised, so a link
    // there stays a link. E.g. "/data/x/../link" gives parent "/data" and name "link". "/a/b/.."
    // normalises to "/a/" with an empty name and fails.
    const auto name = path.lexically_normal().filename();
    if (name.empty() || name == "." || name == "..") return common::fail("path names no entry: " + path.string());
    resolved = fs::weakly_canonical(path.lexically_normal().parent_path(), ec) / name;
  }
  if (ec) return common::fail("failed to resolve path " + path.string() + ": " + ec.message());
  // Under keep, the final entry may itself be a link, so only the parent is searched for links.
  const auto checked = last == LastLink::follow ? resolved : resolved.parent_path();
  if (holds_link(checked)) return common::fail("path holds a dangling link: " + path.string());
  return resolved;
}

bool scope_allows(const commands::GrantedScopes& scopes, const std::string& key, const std::string& text,
                  const AppFolders& folders) {
  // Only the "path" key gets path-aware glob matching; any other key is matched as plain text.
  const auto mode = key == "path" ? GlobMode::path : GlobMode::text;
  bool allowed = matches_any(scopes.global.allow, key, text, folders, mode);
  bool denied = matches_any(scopes.global.deny, key, text, folders, mode);
  for (const auto& scope : scopes.command) {
    allowed = allowed || matches_any(scope.allow, key, text, folders, mode);
    denied = denied || matches_any(scope.deny, key, text, folders, mode);
  }
  return allowed && !denied;
}

common::Result<fs::path> scoped_path(const commands::GrantedScopes& scopes, const AppFolders& folders,
                                     const fs::path& requested, LastLink last) {
  auto resolved = canonical_path(requested, last);
  if (!resolved) return common::fail("forbidden path: " + requested.string() + " (" + resolved.error() + ")");
  if (!scope_allows(scopes, "path", resolved->string(), folders))
    return common::fail("forbidden path: " + requested.string());
  return resolved;
}

}  // namespace plugins
