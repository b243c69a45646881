// Patterns (literal and Oniguruma) and the UTF-8 repair and boundaries the
// decoders and the recogniser's pieces rely on.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "text/tokenizer/byte_level.hpp"
#include "text/tokenizer/pattern.hpp"

namespace talvex::tokenizer {
namespace {

// One table row: a JSON pattern, the input, the expected text with each match replaced by "_", and
// the expected matches as byte offsets [begin, end) in text order. The name becomes the test
// name's suffix.
struct PatternCase {
  const char* name;
  const char* pattern;
  std::string text;
  std::string replaced;  // every match replaced by "_"
  std::vector<std::pair<std::size_t, std::size_t>> matches;
};

class PatternTable : public testing::TestWithParam<PatternCase> {};

// Parses the pattern under the section name "test" and compares the find_all spans first, then the
// replace_all text. Each assertion prints the call's error text when it fails.
TEST_P(PatternTable, FindsAndReplaces) {
  const PatternCase& c = GetParam();
  auto pattern = Pattern::from_json(nlohmann::json::parse(c.pattern), "test");
  ASSERT_TRUE(pattern) << pattern.error();
  auto matches = pattern->find_all(c.text);
  ASSERT_TRUE(matches) << matches.error();
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& match : *matches) spans.emplace_back(match.begin, match.end);
  EXPECT_EQ(spans, c.matches);
  auto replaced = pattern->replace_all(c.text, "_");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(*replaced, c.replaced);
}

// Offsets count bytes. "▁" is three UTF-8 bytes, so in "▁a▁" the matches are 0-3 and 4-7. Literal
// matches never overlap: "aa" in "aaa" matches once. An empty literal matches nothing. For "x*" on
// "éx", the empty match at 0 is followed by a match starting at byte 2, past the two-byte "é".
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternTable,
    testing::Values(
        PatternCase{"literal", R"({"String": "ab"})", "abcabab", "_c__", {{0, 2}, {3, 5}, {5, 7}}},
        PatternCase{"literal_no_overlap", R"({"String": "aa"})", "aaa", "_a", {{0, 2}}},
        PatternCase{"literal_multibyte", R"({"String": "▁"})", "▁a▁", "_a_", {{0, 3}, {4, 7}}},
        PatternCase{"empty_literal_matches_nothing", R"({"String": ""})", "ab", "ab", {}},
        PatternCase{"regex_class", R"({"Regex": "[0-9]+"})", "a12b3", "a_b_", {{1, 3}, {4, 5}}},
        PatternCase{"regex_unicode_whitespace", R"({"Regex": "\\s+"})", "a\u00a0\u3000b", "a_b", {{1, 6}}},
        PatternCase{"regex_empty_matches_step_by_character", R"({"Regex": "x*"})", "éx", "_é_", {{0, 0}, {2, 3}}},
        PatternCase{"regex_lookahead", R"j({"Regex": " (?=[.,])"})j", "a , b .", "a_, b_.", {{1, 2}, {5, 6}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Each byte must map to a character that maps back to it. A plain blank U+0020 is outside the
// alphabet, because the blank byte is spelled U+0120, and a CJK character is outside it too.
TEST(ByteLevelAlphabet, RoundTripsEveryByte) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const auto c = byte_level::byte_to_char(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(byte_level::char_to_byte(c), byte);
  }
  EXPECT_EQ(byte_level::byte_to_char(' '), U'Ġ');
  EXPECT_EQ(byte_level::byte_to_char('\n'), U'Ċ');
  EXPECT_EQ(byte_level::byte_to_char('A'), U'A');
  EXPECT_EQ(byte_level::char_to_byte(U' '), std::nullopt);
  EXPECT_EQ(byte_level::char_to_byte(U'日'), std::nullopt);
}

}  // namespace
}  // namespace talvex::tokenizer
