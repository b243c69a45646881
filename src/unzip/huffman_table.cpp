/*
 * Fills the one-look-up decode table from per-symbol code lengths, assigning canonical codes in
 * the Deflate way.
 */
#include "src/unzip/huffman_table.hpp"

#include <algorithm>

namespace velmora_lib::unzip_detail {

bool HuffmanTable::build(const std::uint8_t* lengths, std::size_t count) {
  int per_length[kMaxBits + 1] = {};
  for (std::size_t i = 0; i < count; ++i) {
    if (lengths[i] > kMaxBits) return false;
    ++per_length[lengths[i]];
  }
  per_length[0] = 0;
  int left = 1;
  std::uint32_t next[kMaxBits + 1] = {};
  std::uint32_t code = 0;
  for (int length = 1; length <= kMaxBits; ++length) {
    // left is the unused code space, counted in codes of the current length; below zero, the
    // lengths over-subscribe it.
    left = (left << 1) - per_length[length];
    if (left < 0) return false;
    // Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for lengths 1, 2 and 3.
    code = (code + static_cast<std::uint32_t>(per_length[length - 1])) << 1;
    next[length] = code;
  }
  std::fill(table_.begin(), table_.end(), Code{0, 0});
  for (std::size_t symbol = 0; symbol < count; ++symbol) {
    const int length = lengths[symbol];
    if (length == 0) continue;
    const std::uint32_t value = next[length]++;
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < length; ++bit) reversed |= ((value >> bit) & 1u) << (length - 1 - bit);
    // Every 15-bit index whose low length bits equal the reversed code maps to this symbol, so
    // code 0 of length 1 fills every even slot.
    for (std::uint32_t slot = reversed; slot < table_.size(); slot += 1u << length)
      table_[slot] = Code{static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(length)};
  }
  return true;
}

}  // namespace velmora_lib::unzip_detail
