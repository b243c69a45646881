#pragma once
// A canonical Huffman code as Deflate writes it (codes sent bit-reversed),
// decoded with a look-up on the next bits: one for codes of up to 10 bits,
// two for longer ones. A table holds no more slots than its code needs
// (at most a few thousand for 288 symbols), so a stream that sends a new code
// every few bytes cannot make each one cost a 32,768-slot fill.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace archive::zip::detail {

class HuffmanTable {
 public:
  static constexpr int kMaxBits = 15;
  static constexpr int kRootBits = 10;

  struct Code {
    std::uint16_t symbol;
    std::uint8_t length;  // 0: the bits start no code of this table
  };

  // False for lengths that over-subscribe the code space. An incomplete code
  // is accepted; its unused bit patterns decode to length 0.
  bool build(const std::uint8_t* lengths, std::size_t count);

  // `bits` holds the next input bits, first bit lowest.
  Code lookup(std::uint32_t bits) const {
    const Slot first = slots_[bits & root_mask_];
    if (first.sub_bits == 0) return Code{first.value, first.length};
    const Slot second = slots_[first.value + ((bits >> root_bits_) & ((1u << first.sub_bits) - 1))];
    return Code{second.value, second.length};
  }

  std::size_t slots() const { return slots_.size(); }
  // Slots filled by every build on the calling thread so far: the work that
  // a stream's block headers have cost.
  static std::uint64_t slots_filled();

 private:
  // A code (`length` > 0), a pointer to a second-level table at `value` of
  // 2^`sub_bits` slots, or neither (no code starts with these bits).
  struct Slot {
    std::uint16_t value = 0;
    std::uint8_t length = 0;
    std::uint8_t sub_bits = 0;
  };

  std::vector<Slot> slots_ = std::vector<Slot>(1);
  int root_bits_ = 0;
  std::uint32_t root_mask_ = 0;
};

}  // namespace archive::zip::detail
