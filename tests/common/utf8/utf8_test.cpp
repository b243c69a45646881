/*
 * Tests the common::utf8 helpers case by case: repairing invalid bytes into U+FFFD, decoding and
 * re-encoding a single code point, finding a character boundary, measuring a cut character at the
 * end, and Utf8Carry, which holds a split character back until the next piece completes it. Each
 * table pairs input bytes with the expected result, and the loops add round-trip checks.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace common::utf8;

// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Repair, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // A truncated but otherwise well-formed sequence gets one replacement. Bytes that can never
  // start a valid sequence (overlong lead, surrogate, above U+10FFFF) get one replacement per
  // byte.
  const std::vector<Case> cases = {
      {"valid", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"empty", "", ""},
      {"nul is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"byte that never leads", "\xFF", kFffd},
      {"cut at the end", "a\xC3", "a" + kFffd},
      {"truncated at the end", "a\xE2\x82", "a" + kFffd},
      {"one replacement for the truncated sequence", "\xE2\x82x", kFffd + "x"},
      {"overlong lead", "\xC0\xAF", kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"lone continuation bytes", "\x80\x80", kFffd + kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.bytes), c.text) << c.what;
    // Input counts as valid exactly when repair leaves it unchanged, so the validity check and the
    // repair are held to each other.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.what;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes))) << c.what;
  }
}

TEST(Utf8CodePoint, DecodesWellFormedSequencesAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t at;
    std::optional<char32_t> value;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"ascii", "ab", 1, U'b', 1},
      {"two bytes", "\xC3\xA9", 0, U'\u00E9', 2},
      {"three bytes", "x\xE2\x82\xAC", 1, U'\u20AC', 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0, U'\U0001F600', 4},
      {"past the end", "a", 1, std::nullopt, 0},
      {"continuation byte", "\xC3\xA9", 1, std::nullopt, 0},
      {"cut sequence", "\xE2\x82", 0, std::nullopt, 0},
      {"surrogate", "\xED\xA0\x80", 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Gives nullopt at an offset at the end, on a continuation byte, on a cut sequence or on a
    // surrogate; otherwise it gives the value and its byte length.
    const auto point = decode_code_point(c.text, c.at);
    ASSERT_EQ(point.has_value(), c.value.has_value()) << c.what;
    if (!point) continue;
    EXPECT_EQ(point->value, *c.value) << c.what;
    EXPECT_EQ(point->length, c.length) << c.what;
    std::string encoded;
    // Re-encoding must give back exactly the bytes decoded; for example U+20AC at offset 1 yields
    // the three bytes starting there.
    append_code_point(encoded, point->value);
    EXPECT_EQ(encoded, c.text.substr(c.at, c.length)) << c.what;
  }
}

TEST(Utf8Boundary, NeverLandsInsideACharacter) {
  const std::string text =
      "a\xE2\x82\xAC"
      "b";  // a € b
  struct Case {
    std::size_t at;
    std::size_t boundary;
  };
  // The euro sign fills offsets 1 to 3, so offsets 2 and 3 step back to 1. Offset 9 lies past the
  // 5-byte text and comes back as its size.
  const std::vector<Case> cases = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {9, text.size()}};
  for (const auto& c : cases) EXPECT_EQ(char_boundary_at_or_before(text, c.at), c.boundary) << "at " << c.at;
  // A continuation byte with no lead before it is no character to step over.
  EXPECT_EQ(char_boundary_at_or_before("a\x80\x80", 2), 2U);
}

TEST(Utf8Text, IncompleteTailIsTheStartOfACutCharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t tail;
  };
  // Only a lead byte whose sequence could still be completed counts. 0xFF and the overlong E0 80
  // can never become valid, so their tail is 0, as for a stray continuation byte.
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"ascii", "abc", 0},
      {"a whole character last", "caf\xC3\xA9", 0},
      {"a lead byte alone", "caf\xC3", 1},
      {"three of four bytes", "a\xF0\x9F\x98", 3},
      {"a lead that cannot start a character", "a\xFF", 0},
      {"a cut overlong form", "a\xE0\x80", 0},
      {"a stray continuation byte", "a\x80", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(incomplete_tail_length(c.text), c.tail) << c.what;
}

TEST(Utf8Carry, CarriesASplitCharacterIntoTheNextPiece) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> texts;
    std::string end;
  };
  // take returns the text up to the last complete character and keeps a cut tail. finish returns
  // U+FFFD for a tail that never got completed, and empty text otherwise.
  const std::vector<Case> cases = {
      {"two-byte character split", {"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!"}, ""},
      {"four-byte character over three pieces", {"\xF0\x9F", "\x98", "\x80"}, {"", "", "\xF0\x9F\x98\x80"}, ""},
      {"incomplete at the end of the answer", {"ok", "\xE2\x82"}, {"ok", ""}, kFffd},
      {"invalid bytes are not carried", {"a\xFF", "b"}, {"a" + kFffd, "b"}, ""},
      {"a carried lead byte that the next piece does not continue", {"\xC3", "x"}, {"", kFffd + "x"}, ""},
  };
  for (const auto& c : cases) {
    Utf8Carry carry;
    std::vector<std::string> texts;
    // All pieces go through one carry in order, so a character spread over three pieces appears
    // only in the third output.
    for (const auto& piece : c.pieces) texts.push_back(carry.take(piece));
    EXPECT_EQ(texts, c.texts) << c.what;
    EXPECT_EQ(carry.finish(), c.end) << c.what;
  }
}

}  // namespace
