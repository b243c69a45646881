#pragma once
// Glob patterns of the access rights: window labels, page origins, URLs and paths.

#include <string_view>

namespace plugins {

enum class GlobMode {
  text,  // "*" matches any run of characters
  path,  // "*" stays within one path component, "**" crosses components
};

// "?" matches one character, "*" a run (see the mode); no character classes.
bool glob_match(std::string_view pattern, std::string_view text, GlobMode mode = GlobMode::text);

}  // namespace plugins
