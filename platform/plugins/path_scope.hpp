#pragma once
// File-system scope checks. A path is matched against the scope's globs only
// after it has been made canonical: "." and ".." removed and links resolved
// (for a path that does not exist yet, its nearest existing ancestor's real
// path). The operation then uses that canonical path, never the raw text.

#include "common/result.hpp"
#include "platform/plugins/app_folders.hpp"
#include "platform/plugins/plugin_host.hpp"

#include <filesystem>
#include <string>

namespace plugins {

enum class LastLink {
  follow,  // the path's own link is followed (reading, writing, stat)
  keep,    // the path names the link itself (remove, rename, lstat)
};

// The canonical form of an absolute path. A dangling link anywhere in it fails.
common::Result<std::filesystem::path> canonical_path(const std::filesystem::path& path, LastLink last);

// True when an allowed entry's `key` glob matches `text` and no denied one does.
bool scope_allows(const commands::GrantedScopes& scopes, const std::string& key, const std::string& text,
                  const AppFolders& folders);

// The canonical path of `requested`, when the fs scope allows it; otherwise
// the failure "forbidden path: " and the path.
common::Result<std::filesystem::path> scoped_path(const commands::GrantedScopes& scopes, const AppFolders& folders,
                                                  const std::filesystem::path& requested,
                                                  LastLink last = LastLink::follow);

}  // namespace plugins
