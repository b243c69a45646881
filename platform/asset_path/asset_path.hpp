#pragma once
// Where an asset address ("asset://localhost/<percent-encoded absolute path>")
// may lead: only to a regular file below the scope folder, after links and
// ".." are resolved. The shell's asset scheme and the web process's media
// source both answer through this one check.

#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kAssetOrigin = "asset://localhost";

// Decodes %XX escapes; nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

// The canonical path of the file that a URL path (percent-escapes still in
// it, no leading "/") names, when it is a regular file inside the canonical
// `scope_root`; a failure names why not.
common::Result<std::filesystem::path> resolve_asset_path(std::string_view url_path,
                                                         const std::filesystem::path& scope_root);

// The URL path of a whole asset address: what follows "asset://localhost/",
// without a query or fragment. Any other scheme or host is refused.
common::Result<std::string_view> asset_url_path(std::string_view uri);

}  // namespace shell
