/*
 * Tests json_depth_within, which says whether a parsed value's containers nest within the limit,
 * and json_excerpt and quoted_excerpt, which quote a short compact prefix cut at 16 bytes and
 * marked with "...". The cases set the depth limit at 64 containers: 64 nested arrays pass and 65
 * fail. An enclosing object counts as one level, so {"a": 63 arrays} passes and {"a": 64 arrays}
 * fails.
 */
#include "common/json_bounds.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

using nlohmann::json;

// `depth` arrays, one inside the other, around `inner`.
std::string nested_text(std::size_t depth, const std::string& inner = "") {
  // For example, nested_text(3, "7") gives "[[[7]]]".
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

struct DepthCase {
  std::string text;
  bool within;
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepth, CountsNestedContainers) {
  // The failure message shows only the first 80 characters, since one case is 200000 levels deep.
  EXPECT_EQ(json_depth_within(json::parse(GetParam().text)), GetParam().within) << GetParam().text.substr(0, 80);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonDepth,
                         ::testing::Values(DepthCase{"1", true}, DepthCase{"\"text\"", true}, DepthCase{"{}", true},
                                           DepthCase{nested_text(64), true}, DepthCase{nested_text(65), false},
                                           DepthCase{"{\"a\":" + nested_text(63) + "}", true},
                                           DepthCase{"{\"a\":" + nested_text(64) + "}", false},
                                           // the deep branch is not the first one
                                           DepthCase{"[1,{\"b\":[]}," + nested_text(70) + "]", false},
                                           // far deeper than any recursion would survive
                                           DepthCase{nested_text(200'000), false}));

struct ExcerptCase {
  std::string text;
  std::string excerpt;
};

class JsonExcerpt : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P(JsonExcerpt, QuotesAShortPrefix) {
  // Worked cuts at 16 bytes of compact text: the opening quote plus 15 x, sixteen '[' characters,
  // or '{"' plus 14 k. In the last case, '"' plus 14 x is 15 bytes and the two-byte é would reach
  // 17, so the cut comes before it.
  EXPECT_EQ(json_excerpt(json::parse(GetParam().text), 16), GetParam().excerpt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonExcerpt,
    ::testing::Values(ExcerptCase{"256", "256"}, ExcerptCase{"[1, 2, {\"a\": null}]", "[1,2,{\"a\":null}]"},
                      ExcerptCase{"\"" + std::string(1000, 'x') + "\"", "\"" + std::string(15, 'x') + "..."},
                      ExcerptCase{nested_text(100'000, "7"), std::string(16, '[') + "..."},
                      ExcerptCase{"{\"" + std::string(40, 'k') + "\": 1}", "{\"" + std::string(14, 'k') + "..."},
                      // a character is never cut in two: "é" is two bytes at the cut
                      ExcerptCase{"\"" + std::string(14, 'x') + "\u00e9\"", "\"" + std::string(14, 'x') + "..."}));

// Unlike json_excerpt, the 16-byte limit here covers only the content and not the quotes. So 16 x
// are quoted whole, a longer text ends in "..." with no closing quote, and 15 x followed by a
// two-byte é is cut after the x's.
TEST(QuotedExcerpt, QuotesShortTextsWholeAndCutsLongOnes) {
  EXPECT_EQ(quoted_excerpt("BPEDecoder", 16), "\"BPEDecoder\"");
  EXPECT_EQ(quoted_excerpt(std::string(16, 'x'), 16), "\"" + std::string(16, 'x') + "\"");
  EXPECT_EQ(quoted_excerpt(std::string(1'000'000, 'x'), 16), "\"" + std::string(16, 'x') + "...");
  EXPECT_EQ(quoted_excerpt("a\"b", 16), "\"a\\\"b\"");
  // ill-formed bytes are replaced, never copied into the message
  EXPECT_EQ(quoted_excerpt("a\xC3", 16), "\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(quoted_excerpt(std::string(15, 'x') + "\u00e9", 16), "\"" + std::string(15, 'x') + "...");
}

}  // namespace
}  // namespace common
