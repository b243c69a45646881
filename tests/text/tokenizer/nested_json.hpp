#pragma once
// JSON texts nested far deeper than any real tokenizer.json, as a damaged or
// hostile download holds them.

#include <cstddef>
#include <string>

namespace talvex::tokenizer {

// `sequence` repeated `depth` times, each holding the next in its list `key`,
// with `innermost` in the last list: {"type": "Sequence", "<key>": [ ... ]}.
inline std::string nested_sequence(const std::string& key, std::size_t depth, const std::string& innermost) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"type": "Sequence", ")" + key + R"(": [)";
  text += innermost;
  for (std::size_t i = 0; i < depth; ++i) text += "]}";
  return text;
}

// `depth` lists, one inside the other.
inline std::string nested_lists(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace talvex::tokenizer
