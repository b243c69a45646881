/*
 * Tests format_float32, append_quoted and JsonWriter. format_float32 gives the shortest text that
 * reads back to the same float. Whole values get ".0", magnitudes from 1e-6 up to below 1e13 use
 * plain notation, others use a bare exponent such as 1e13, and non-finite values print null.
 * append_quoted escapes a string into JSON. JsonWriter builds a document through begin/end, key,
 * value and null calls and returns it from take() in an indented or compact layout.
 */
#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace common::json {
namespace {

struct FloatCase {
  float value;
  const char* text;
};

class FloatText : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, IsShortestRoundTripWithPlainOrExponentNotation) {
  EXPECT_EQ(format_float32(GetParam().value), GetParam().text);
}

// The edges of plain notation: 1.0e-6 stays plain while 9.9999e-7 switches to an exponent, and
// 9.0e12 stays plain while 1.0e13 switches. Exponent forms carry no ".0" and no plus sign.
INSTANTIATE_TEST_SUITE_P(Values, FloatText,
                         ::testing::Values(FloatCase{0.0f, "0.0"}, FloatCase{-0.0f, "-0.0"}, FloatCase{1.0f, "1.0"},
                                           FloatCase{15.0f, "15.0"}, FloatCase{0.1f, "0.1"}, FloatCase{2.35f, "2.35"},
                                           FloatCase{0.0125f, "0.0125"}, FloatCase{-1.5f, "-1.5"},
                                           FloatCase{100.0f, "100.0"}, FloatCase{1234567.0f, "1234567.0"},
                                           FloatCase{16777216.0f, "16777216.0"}, FloatCase{1.0e-6f, "0.000001"},
                                           FloatCase{1.5e-6f, "0.0000015"}, FloatCase{9.9999e-7f, "9.9999e-7"},
                                           FloatCase{1.0e-7f, "1e-7"}, FloatCase{-1.0e-7f, "-1e-7"},
                                           FloatCase{1.0e12f, "1000000000000.0"}, FloatCase{9.0e12f, "9000000000000.0"},
                                           FloatCase{1.0e13f, "1e13"}, FloatCase{2.5e13f, "2.5e13"},
                                           FloatCase{3.4028235e38f, "3.4028235e38"}, FloatCase{1.0e-45f, "1e-45"},
                                           FloatCase{1.17549435e-38f, "1.1754944e-38"}, FloatCase{0.3f, "0.3"},
                                           FloatCase{33.333332f, "33.333332"}, FloatCase{66.66667f, "66.66667"}));

TEST(FloatText, NonFiniteValuesAreNull) {
  EXPECT_EQ(format_float32(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(format_float32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(format_float32(-std::numeric_limits<float>::infinity()), "null");
}

TEST(FloatText, ReadsBackAsTheSameFloatAcrossTheRange) {
  // Every 9973rd bit pattern: the text must parse back to the same bits.
  for (std::uint64_t bits = 0; bits < 0x7F800000u; bits += 9973) {
    const auto pattern = static_cast<std::uint32_t>(bits);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    const std::string text = format_float32(value);
    const float back = std::strtof(text.c_str(), nullptr);
    // Compared bit for bit rather than with ==.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
  }
}

TEST(JsonString, EscapesQuotesBackslashesAndControlCharacters) {
  std::string out;
  append_quoted(out, std::string("a\"b\\c\b\f\n\r\t\x01\x1f\x7f é/", 17));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é/\"");
  out.clear();
  append_quoted(out, std::string_view("\0", 1));
  EXPECT_EQ(out, "\"\\u0000\"");
}

// Builds one document with empty containers, an object inside an array, a float, unsigned and
// signed integers, a bool and a null, so both layouts are checked on the same calls.
std::string sample(Layout layout) {
  JsonWriter w(layout);
  w.begin_object();
  w.key("name");
  w.value("x");
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("none");
  w.begin_object();
  w.end_object();
  w.key("list");
  w.begin_array();
  w.value(1.0f);
  w.begin_object();
  w.key("n");
  w.value(std::uint64_t{7});
  w.key("m");
  w.value(std::int64_t{-3});
  w.end_object();
  w.value(true);
  w.null();
  w.end_array();
  w.end_object();
  return w.take();
}

TEST(JsonWriter, IndentedLayoutPutsEachMemberOnItsOwnLine) {
  // Two spaces of indent per level, and empty containers stay as [] and {} on one line. There is
  // no trailing newline.
  EXPECT_EQ(sample(Layout::indented),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"list\": [\n"
            "    1.0,\n"
            "    {\n"
            "      \"n\": 7,\n"
            "      \"m\": -3\n"
            "    },\n"
            "    true,\n"
            "    null\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, CompactLayoutHasNoWhiteSpace) {
  EXPECT_EQ(sample(Layout::compact), R"({"name":"x","empty":[],"none":{},"list":[1.0,{"n":7,"m":-3},true,null]})");
}

// take() returns the text and leaves the writer ready for a new document, including a bare
// top-level scalar.
TEST(JsonWriter, TopLevelScalarAndReuseAfterTake) {
  JsonWriter w(Layout::indented);
  w.value(0.5f);
  EXPECT_EQ(w.take(), "0.5");
  w.begin_array();
  w.end_array();
  EXPECT_EQ(w.take(), "[]");
}

}  // namespace
}  // namespace common::json
