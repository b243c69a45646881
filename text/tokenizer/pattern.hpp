#pragma once
// A tokenizer.json pattern: {"String": "<literal>"} or {"Regex": "<expression>"}.
// Regular expressions are compiled with Oniguruma (Ruby syntax, UTF-8), as the
// format expects; a literal matches its exact bytes. Texts must be UTF-8.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

struct re_pattern_buffer;

namespace talvex::tokenizer {

class Pattern {
 public:
  struct Match {
    std::size_t begin;  // byte offsets into the searched text
    std::size_t end;
  };

  // Reads a pattern object; another key than "String" or "Regex" fails with
  // "unsupported pattern type \"<key>\"", a bad expression with Oniguruma's message.
  static common::Result<Pattern> from_json(const nlohmann::json& pattern, std::string_view section);
  static Pattern literal(std::string text);
  static common::Result<Pattern> regex(const std::string& expression);

  // Non-overlapping matches, left to right. An empty literal matches nothing;
  // an empty regex match right after the previous match is passed over.
  common::Result<std::vector<Match>> find_all(std::string_view text) const;
  // `text` with every match replaced by `content`.
  common::Result<std::string> replace_all(std::string_view text, std::string_view content) const;

 private:
  struct RegexDeleter {
    void operator()(re_pattern_buffer* regex) const;
  };

  std::string literal_;
  // Shared so that copies of a tokenizer reuse the compiled expression; searches
  // do not modify it.
  std::shared_ptr<re_pattern_buffer> regex_;
};

}  // namespace talvex::tokenizer
