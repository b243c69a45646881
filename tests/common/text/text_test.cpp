#include "common/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace common {
namespace {

struct TrimCase {
  std::string input;
  std::string trimmed;
};

class TrimUnicodeWhitespace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimUnicodeWhitespace, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_whitespace(GetParam().input), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimUnicodeWhitespace,
                         ::testing::Values(TrimCase{"", ""}, TrimCase{"   ", ""}, TrimCase{"hello", "hello"},
                                           TrimCase{"  hello world \n", "hello world"},
                                           TrimCase{"\t\v\f\r\nx\t\v\f\r\n", "x"},
                                           // NEL, no-break space, ogham space, en quad .. hair space
                                           TrimCase{"\u0085\u00A0\u1680\u2000\u200Ax\u2005", "x"},
                                           // line and paragraph separators, narrow no-break, medium math, ideographic
                                           TrimCase{"\u2028\u2029\u202F\u205F\u3000x\u3000", "x"},
                                           // zero-width space and BOM are not White_Space
                                           TrimCase{"\u200Bx\uFEFF", "\u200Bx\uFEFF"}, TrimCase{" é ", "é"},
                                           TrimCase{"\u3000日本\u3000", "日本"},
                                           // malformed and overlong bytes are kept
                                           TrimCase{" \xC2 ", "\xC2"}, TrimCase{"\xC0\xA0x", "\xC0\xA0x"},
                                           TrimCase{"x\xA0", "x\xA0"}, TrimCase{"a b", "a b"}));

}  // namespace
}  // namespace common

namespace common {
namespace {

TEST(FormatFixed, ExactDecimalsAndNonFiniteNames) {
  EXPECT_EQ(format_fixed(0.0, 4), "0.0000");
  EXPECT_EQ(format_fixed(0.70710677f, 4), "0.7071");
  EXPECT_EQ(format_fixed(12.25, 1), "12.2");   // half to even on an exact tie
  EXPECT_EQ(format_fixed(12.35f, 1), "12.4");  // 12.35f lies above 12.35
  EXPECT_EQ(format_fixed(0.45f, 1), "0.4");    // 0.45f lies below 0.45
  EXPECT_EQ(format_fixed(3600.0, 1), "3600.0");
  EXPECT_EQ(format_fixed(-0.0, 1), "-0.0");
  EXPECT_EQ(format_fixed(std::nan(""), 4), "NaN");
  EXPECT_EQ(format_fixed(-std::numeric_limits<double>::infinity(), 1), "-inf");
}

}  // namespace
}  // namespace common
