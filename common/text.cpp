/*
 * Trims Unicode white space from both ends of UTF-8 text by decoding whole code points, and prints
 * doubles in fixed notation with std::to_chars.
 */
#include "common/text.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>

#include "common/utf8.hpp"

namespace common {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto c = utf8::decode_code_point(text, begin);
    if (!c || !is_white_space(c->value)) break;
    begin += c->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // White space code points are all 1 to 3 bytes long.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The scan steps back over at most three continuation bytes to a candidate lead; e.g. U+3000
    // (E3 80 80) ending at end steps back two bytes, and the decoded length must reach exactly to
    // end, or trimming stops.
    const auto c = utf8::decode_code_point(text, start);
    if (!c || c->length != end - start || !is_white_space(c->value)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string format_fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The largest double has 309 digits before the point.
  std::string text(320 + static_cast<std::size_t>(decimals), '\0');
  // A sign, 309 digits and a point leave room inside 320 + decimals characters, so the conversion
  // fits and written.ptr marks the end of the text.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  text.resize(static_cast<std::size_t>(written.ptr - text.data()));
  return text;
}

}  // namespace common
