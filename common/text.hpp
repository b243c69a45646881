#pragma once
// Text helpers for UTF-8 strings.

#include <string>
#include <string_view>

namespace common {

// `text` without the Unicode white space (every White_Space code point: U+0009-U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) at either end. Reads UTF-8; a byte sequence that is not valid UTF-8 is
// not white space, so trimming stops there and the text keeps it unchanged.
std::string trim_unicode_whitespace(std::string_view text);

// `value` with exactly `decimals` digits after the point, rounded half to even on the
// exact binary value ("0.1235"); "NaN", "inf" and "-inf" for values that are not finite.
std::string format_fixed(double value, int decimals);

}  // namespace common
