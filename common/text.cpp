#include "common/text.hpp"

#include <cmath>
#include <cstddef>
#include <charconv>

namespace common {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the well-formed UTF-8 sequence of `length` bytes at `text[at]`, or returns
// U+FFFF (not white space) when it is malformed.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  constexpr char32_t kNotWhite = 0xFFFF;
  if (at + length > text.size()) return kNotWhite;
  const auto lead = static_cast<unsigned char>(text[at]);
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(byte)) return kNotWhite;
    c = (c << 6) | (byte & 0x3F);
  }
  // Overlong forms (a blank hidden in two bytes, say) are malformed too.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  return c < kSmallest[length] ? kNotWhite : c;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  // White space code points are all 1 to 3 bytes long.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[begin]));
    if (length == 0 || !is_white_space(decode(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[start]));
    if (length != end - start || !is_white_space(decode(text, start, length))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string format_fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The largest double has 309 digits before the point.
  std::string text(320 + static_cast<std::size_t>(decimals), '\0');
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  text.resize(static_cast<std::size_t>(written.ptr - text.data()));
  return text;
}

}  // namespace common
