#pragma once
// UTF-8 checks, repair and code points: the one decoder of the code base.
//
// Well-formed means Unicode's table of byte sequences: no overlong forms, no
// surrogates, nothing above U+10FFFF. Repair replaces every maximal ill-formed
// subpart (a lone byte, or the longest well-formed prefix of a cut sequence)
// with one U+FFFD, so its result is always well-formed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common::utf8 {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The code point that starts at `text[at]` and its length in bytes, or nullopt
// when no well-formed sequence starts there.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> decode_code_point(std::string_view text, std::size_t at);

// Appends the UTF-8 form of `c` (a scalar value) to `out`.
void append_code_point(std::string& out, char32_t c);

// The largest position <= `at` that does not fall inside a multi-byte
// character of `text` (at most text.size()).
std::size_t char_boundary_at_or_before(std::string_view text, std::size_t at);

// The bytes at the end of `text` that begin a well-formed character whose
// remaining bytes are missing (0 to 3).
std::size_t incomplete_tail_length(std::string_view text);

// Turns the pieces of one stream into valid text: a trailing incomplete
// sequence of a piece is held back and put in front of the next piece, so a
// character split between two pieces is not lost.
class Utf8Carry {
 public:
  // The text of the held-back bytes and the piece, less a new incomplete tail.
  std::string take(std::string_view piece);
  // U+FFFD when bytes are still held back at the end of the stream, else "".
  std::string finish();

 private:
  std::string pending_;
};

}  // namespace common::utf8
