#pragma once
// The byte-level alphabet of byte-level BPE: each of the 256 byte values is
// spelled by one printable character. Bytes 33-126, 161-172 and 174-255 stand
// for themselves; the other 68 take the code points 256, 257, ... in byte order
// (so a blank is U+0120 "Ġ" and a line feed U+010A "Ċ").

#include <cstdint>
#include <optional>

namespace talvex::tokenizer::byte_level {

char32_t byte_to_char(std::uint8_t byte);
// nullopt for a character outside the alphabet.
std::optional<std::uint8_t> char_to_byte(char32_t c);

}  // namespace talvex::tokenizer::byte_level
