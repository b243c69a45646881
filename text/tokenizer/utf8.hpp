#pragma once
// UTF-8 helpers of the tokenizer: repair of byte strings that decoders build
// from raw bytes, and character boundaries for cutting decoded text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvex::tokenizer {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD; the
// result is always well-formed UTF-8.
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

}  // namespace talvex::tokenizer
