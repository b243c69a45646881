/*
 * Builds the byte-level alphabet once, on first use, as a 256-entry table, and builds its inverse
 * as a table indexed by code point.
 */
#include "text/tokenizer/byte_level.hpp"

#include <array>

namespace talvex::tokenizer::byte_level {
namespace {

bool stands_for_itself(unsigned byte) {
  return (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
}

const std::array<char32_t, 256>& alphabet() {
  static const std::array<char32_t, 256> table = [] {
    std::array<char32_t, 256> chars{};
    char32_t next = 256;
    // Bytes that do not stand for themselves take 256, 257, ... in byte order. For example, byte 0
    // gets 256, byte 10 gets 266 (U+010A) and byte 32 gets 288 (U+0120).
    for (unsigned byte = 0; byte < 256; ++byte) chars[byte] = stands_for_itself(byte) ? byte : next++;
    return chars;
  }();
  return table;
}

}  // namespace

char32_t byte_to_char(std::uint8_t byte) { return alphabet()[byte]; }

std::optional<std::uint8_t> char_to_byte(char32_t c) {
  // Every character of the alphabet lies below 256 + 68.
  static const std::array<std::int16_t, 256 + 68> bytes = [] {
    std::array<std::int16_t, 256 + 68> table{};
    table.fill(-1);
    for (unsigned byte = 0; byte < 256; ++byte) table[alphabet()[byte]] = static_cast<std::int16_t>(byte);
    return table;
  }();
  // A code point beyond the table, or a slot still at -1, is outside the alphabet.
  if (c >= bytes.size() || bytes[c] < 0) return std::nullopt;
  return static_cast<std::uint8_t>(bytes[c]);
}

}  // namespace talvex::tokenizer::byte_level
