#pragma once
// The application's per-user folders, derived from its identifier the XDG way.

#include "common/result.hpp"

#include <filesystem>
#include <string>

namespace shell {

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>.
std::filesystem::path app_local_data_dir(const std::string& identifier);

// Where the single-instance socket lives: $XDG_RUNTIME_DIR/<identifier>, or
// the local data folder when there is no runtime folder.
std::filesystem::path app_runtime_dir(const std::string& identifier);

// Creates the folder (and its parents) readable by the user only.
common::Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace shell
