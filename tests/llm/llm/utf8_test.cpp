/*
 * Checks that repair_utf8 swaps each maximal invalid subpart of a byte string for one U+FFFD while
 * valid text, including an embedded NUL, passes unchanged. It also checks that Utf8Carry, fed a
 * stream piece by piece, holds back an incomplete trailing character until the next piece
 * completes it and turns a still-incomplete one into U+FFFD at finish.
 */
#include "llm/llm/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using llm::llm::repair_utf8;
using llm::llm::Utf8Carry;

// The UTF-8 encoding of U+FFFD, the replacement character that every expected output below is
// built from.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(RepairUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The NUL case is built with an explicit length of 3, since a plain literal would end the string
  // at the NUL.
  const std::vector<Case> cases = {
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", kFffd},
      {"a\xC3", "a" + kFffd},                     // cut at the end
      {"\xE2\x82x", kFffd + "x"},                 // one replacement for the truncated sequence
      {"\xC0\xAF", kFffd + kFffd},                // overlong lead
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},    // surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\x80\x80", kFffd + kFffd},                // lone continuation bytes
  };
  // PrintToString shows the raw input bytes when a case fails.
  for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Utf8Carry, CarriesASplitCharacterIntoTheNextPiece) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> texts;
    std::string end;
  };
  // Each case feeds its pieces in order: texts holds what each take returns, and end holds what
  // finish returns afterwards.
  const std::vector<Case> cases = {
      {"two-byte character split", {"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!"}, ""},
      {"four-byte character over three pieces", {"\xF0\x9F", "\x98", "\x80"}, {"", "", "\xF0\x9F\x98\x80"}, ""},
      {"incomplete at the end of the answer", {"ok", "\xE2\x82"}, {"ok", ""}, kFffd},
      {"invalid bytes are not carried", {"a\xFF", "b"}, {"a" + kFffd, "b"}, ""},
      {"a carried lead byte that the next piece does not continue", {"\xC3", "x"}, {"", kFffd + "x"}, ""},
  };
  for (const auto& c : cases) {
    // A fresh carry per case, so bytes held back at the end of one case cannot leak into the next.
    Utf8Carry carry;
    std::vector<std::string> texts;
    for (const auto& piece : c.pieces) texts.push_back(carry.take(piece));
    EXPECT_EQ(texts, c.texts) << c.what;
    EXPECT_EQ(carry.finish(), c.end) << c.what;
  }
}

}  // namespace
