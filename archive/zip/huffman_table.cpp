/*
 * Builds the two-level decoding table of one canonical Huffman code from its lengths. It checks
 * the lengths, sizes every second-level table before filling any, then writes each symbol into
 * every slot its code prefixes, adding the slot count to a per-thread tally.
 */
#include "archive/zip/huffman_table.hpp"

#include <algorithm>

namespace archive::zip::detail {
namespace {

thread_local std::uint64_t filled_on_thread = 0;

std::uint32_t reversed(std::uint32_t code, int length) {
  std::uint32_t out = 0;
  // Reverses the low `length` bits: code 0b110 of length 3 becomes 0b011, the order in which the
  // bits arrive.
  for (int bit = 0; bit < length; ++bit) out |= ((code >> bit) & 1u) << (length - 1 - bit);
  return out;
}

}  // namespace

std::uint64_t HuffmanTable::slots_filled() { return filled_on_thread; }

bool HuffmanTable::build(const std::uint8_t* lengths, std::size_t count) {
  int per_length[kMaxBits + 1] = {};
  int longest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (lengths[i] > kMaxBits) return false;
    ++per_length[lengths[i]];
    longest = std::max<int>(longest, lengths[i]);
  }
  per_length[0] = 0;
  int left = 1;
  std::uint32_t next[kMaxBits + 1] = {};
  std::uint32_t code = 0;
  for (int length = 1; length <= kMaxBits; ++length) {
    // Kraft check: three codes of length 1 give left = 2 - 3 = -1, and the lengths are refused.
    left = (left << 1) - per_length[length];
    if (left < 0) return false;
    // next[length] becomes the first canonical code of that length: the code after the last one of
    // the previous length, doubled.
    code = (code + static_cast<std::uint32_t>(per_length[length - 1])) << 1;
    next[length] = code;
  }
  // With no code at all, longest is 0 and the table is one empty slot, so every lookup gives
  // length 0.
  root_bits_ = std::min(longest, kRootBits);
  root_mask_ = (1u << root_bits_) - 1;
  // Canonical codes of one length are consecutive, so each second-level
  // table is sized to the longest code behind its prefix.
  std::uint8_t deepest[1u << kRootBits] = {};
  std::size_t size = std::size_t{1} << root_bits_;
  if (longest > kRootBits) {
    std::uint32_t probe[kMaxBits + 1];
    std::copy(next, next + kMaxBits + 1, probe);
    for (std::size_t symbol = 0; symbol < count; ++symbol) {
      const int length = lengths[symbol];
      if (length <= kRootBits) continue;
      auto& depth = deepest[reversed(probe[length]++, length) & root_mask_];
      depth = static_cast<std::uint8_t>(std::max(static_cast<int>(depth), length - kRootBits));
    }
    for (const auto depth : deepest) size += depth == 0 ? 0 : std::size_t{1} << depth;
  }
  slots_.assign(size, Slot{});
  filled_on_thread += size;
  std::size_t offset = std::size_t{1} << root_bits_;
  for (std::uint32_t prefix = 0; longest > kRootBits && prefix <= root_mask_; ++prefix) {
    if (deepest[prefix] == 0) continue;
    slots_[prefix] = Slot{static_cast<std::uint16_t>(offset), 0, deepest[prefix]};
    offset += std::size_t{1} << deepest[prefix];
  }
  for (std::size_t symbol = 0; symbol < count; ++symbol) {
    const int length = lengths[symbol];
    if (length == 0) continue;
    const std::uint32_t bits = reversed(next[length]++, length);
    const Slot slot{static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(length), 0};
    if (length <= root_bits_) {
      // Bits above the code are not part of it, so the symbol fills every slot sharing its low
      // bits: a 3-bit code fills 128 of 1,024 root slots.
      for (std::uint32_t at = bits; at <= root_mask_; at += 1u << length) slots_[at] = slot;
      continue;
    }
    const Slot& link = slots_[bits & root_mask_];
    const std::uint32_t end = 1u << link.sub_bits;
    for (std::uint32_t at = bits >> root_bits_; at < end; at += 1u << (length - root_bits_))
      slots_[link.value + at] = slot;
  }
  return true;
}

}  // namespace archive::zip::detail
