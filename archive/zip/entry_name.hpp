#pragma once
// The safe relative path of an entry name: none (the entry is skipped) for a
// NUL byte, a name that begins at a root or with a drive or network prefix,
// or a ".." that would climb above the target folder.

#include <optional>
#include <string>
#include <vector>

namespace archive::zip::detail {

// The name itself when it is safe.
std::optional<std::string> safe_relative_path(const std::string& name);

// The folder components of a safe path, "." dropped and ".." applied.
std::vector<std::string> path_components(const std::string& safe_path);

}  // namespace archive::zip::detail
