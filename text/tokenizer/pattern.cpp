/*
 * Holds either a literal string or a compiled Oniguruma regex, and finds their non-overlapping
 * matches as byte ranges, left to right. Oniguruma is set up once for UTF-8 before the first
 * compile. The compiled regex sits in a shared_ptr, so copies of a Pattern share it. replace_all
 * builds on find_all and splices in the content between the unmatched stretches.
 */
#include "text/tokenizer/pattern.hpp"

#include <mutex>

#include <oniguruma.h>
#include <nlohmann/json.hpp>

#include "common/json_bounds.hpp"

#include "common/utf8.hpp"

namespace talvex::tokenizer {
namespace {

using nlohmann::json;

void initialise_oniguruma() {
  static std::once_flag once;
  // call_once makes the setup run once, even when several threads compile their first pattern at
  // the same time.
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

std::string oniguruma_message(int code, OnigErrorInfo* info) {
  OnigUChar buffer[ONIG_MAX_ERROR_MESSAGE_LEN];
  if (info != nullptr) {
    onig_error_code_to_str(buffer, code, info);
  } else {
    onig_error_code_to_str(buffer, code);
  }
  return reinterpret_cast<const char*>(buffer);
}

struct RegionDeleter {
  // The second argument 1 frees the region struct as well as its arrays.
  void operator()(OnigRegion* region) const { onig_region_free(region, 1); }
};

const OnigUChar* bytes(std::string_view text) { return reinterpret_cast<const OnigUChar*>(text.data()); }

std::size_t char_length_at(std::string_view text, std::size_t at) {
  const auto c = common::utf8::decode_code_point(text, at);
  // An undecodable byte counts as length 1, so stepping past an empty match always moves forward.
  return c ? c->length : 1;
}

}  // namespace

void Pattern::RegexDeleter::operator()(re_pattern_buffer* regex) const { onig_free(regex); }

common::Result<Pattern> Pattern::from_json(const json& pattern, std::string_view section) {
  const std::string where = std::string(section) + " pattern";
  // The object must have exactly one key, which names the kind.
  if (!pattern.is_object() || pattern.size() != 1) {
    return common::fail(where + " must be an object with one key, \"String\" or \"Regex\"");
  }
  const auto entry = pattern.begin();
  const std::string& kind = entry.key();
  const json& value = entry.value();
  if (kind != "String" && kind != "Regex")
    return common::fail("unsupported pattern type " + common::quoted_excerpt(kind));
  if (!value.is_string()) return common::fail(where + " " + kind + " must be a string");
  if (kind == "String") return literal(value.get<std::string>());
  auto compiled = regex(value.get<std::string>());
  if (!compiled) return common::fail(where + ": " + compiled.error());
  return compiled;
}

Pattern Pattern::literal(std::string text) {
  Pattern pattern;
  pattern.literal_ = std::move(text);
  return pattern;
}

common::Result<Pattern> Pattern::regex(const std::string& expression) {
  initialise_oniguruma();
  OnigRegex compiled = nullptr;
  OnigErrorInfo info{};
  const int code = onig_new(&compiled, bytes(expression), bytes(expression) + expression.size(), ONIG_OPTION_NONE,
                            ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
  if (code != ONIG_NORMAL) {
    return common::fail("invalid regular expression " + common::quoted_excerpt(expression) + ": " +
                        oniguruma_message(code, &info));
  }
  Pattern pattern;
  // The deleter calls onig_free once the last copy of the Pattern is gone.
  pattern.regex_ = std::shared_ptr<re_pattern_buffer>(compiled, RegexDeleter{});
  return pattern;
}

common::Result<std::vector<Pattern::Match>> Pattern::find_all(std::string_view text) const {
  std::vector<Match> matches;
  if (!regex_) {
    if (literal_.empty()) return matches;
    // Literal matches do not overlap: "aa" in "aaa" matches only at 0..2. An empty literal gives
    // no matches.
    for (std::size_t at = text.find(literal_); at != std::string_view::npos; at = text.find(literal_, at)) {
      matches.push_back({at, at + literal_.size()});
      at += literal_.size();
    }
    return matches;
  }
  std::unique_ptr<OnigRegion, RegionDeleter> region(onig_region_new());
  const OnigUChar* begin = bytes(text);
  const OnigUChar* end = begin + text.size();
  std::size_t at = 0;
  std::size_t previous_end = std::string_view::npos;
  // `<=` lets an empty match at the very end of the text be found.
  while (at <= text.size()) {
    // The search starts at `at`, but the string still begins at `begin`, so anchors and
    // look-behind see the text before `at`.
    const int found = onig_search(regex_.get(), begin, end, begin + at, end, region.get(), ONIG_OPTION_NONE);
    if (found == ONIG_MISMATCH) break;
    if (found < 0) return common::fail("regular expression search failed: " + oniguruma_message(found, nullptr));
    const auto match_begin = static_cast<std::size_t>(region->beg[0]);
    const auto match_end = static_cast<std::size_t>(region->end[0]);
    // An empty match right where the previous match ended is dropped. Worked example: "a*" on "ab"
    // gives [0,1). Next comes an empty match at 1, which equals previous_end and is skipped, so
    // the search moves to 2. The empty match at 2 is kept, and the loop stops at the end.
    if (match_begin == match_end) {
      if (match_begin != previous_end) matches.push_back({match_begin, match_end});
      if (match_end >= text.size()) break;
      // Stepping over a whole UTF-8 character keeps the next search from starting inside a
      // character.
      at = match_end + char_length_at(text, match_end);
    } else {
      matches.push_back({match_begin, match_end});
      at = match_end;
    }
    previous_end = match_end;
  }
  return matches;
}

common::Result<std::string> Pattern::replace_all(std::string_view text, std::string_view content) const {
  auto matches = find_all(text);
  if (!matches) return matches.failure();
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // Matches come out ascending and never overlap, so `copied` only moves forward. For example, the
  // literal "_" with content " " turns "a_b" into "a b".
  for (const Match& match : *matches) {
    out.append(text.substr(copied, match.begin - copied));
    out.append(content);
    copied = match.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace talvex::tokenizer
