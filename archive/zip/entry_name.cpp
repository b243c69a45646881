/*
 * Checks archive entry names before extraction and turns a checked name into folder components;
 * both functions share one splitter, so a path is judged and applied by the same rules.
 */
#include "archive/zip/entry_name.hpp"

#include <cctype>

namespace archive::zip::detail {
namespace {

// Splits on '/' only and drops empty pieces, so "a//b/" gives "a" and "b"; a backslash stays
// inside a component.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool has_prefix(const std::string& name) {
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return true;
  return name.rfind("\\\\", 0) == 0;
}

}  // namespace

std::optional<std::string> safe_relative_path(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  if (name.empty() || name[0] == '/' || has_prefix(name)) return std::nullopt;
  int depth = 0;
  for (const auto& part : split(name)) {
    if (part == ".") continue;
    if (part == "..") {
      // Depth counts the folders entered so far; "a/../../b" reaches depth 0 on its first ".." and
      // is refused on the second.
      if (depth == 0) return std::nullopt;
      --depth;
    } else {
      ++depth;
    }
  }
  return name;
}

std::vector<std::string> path_components(const std::string& safe_path) {
  std::vector<std::string> components;
  for (auto& part : split(safe_path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(std::move(part));
  }
  return components;
}

}  // namespace archive::zip::detail
