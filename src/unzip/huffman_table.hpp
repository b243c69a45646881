#pragma once
// A canonical Huffman code as Deflate writes it (codes sent bit-reversed),
// decoded with one table look-up on the next 15 input bits.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora_lib::unzip_detail {

class HuffmanTable {
 public:
  static constexpr int kMaxBits = 15;

  struct Code {
    std::uint16_t symbol;
    std::uint8_t length;  // 0: the bits start no code of this table
  };

  // False for lengths that over-subscribe the code space. An incomplete code
  // is accepted; its unused bit patterns decode to length 0.
  bool build(const std::uint8_t* lengths, std::size_t count);

  // `bits` holds the next input bits, first bit lowest.
  Code lookup(std::uint32_t bits) const { return table_[bits & ((1u << kMaxBits) - 1)]; }

 private:
  std::vector<Code> table_ = std::vector<Code>(std::size_t{1} << kMaxBits);
};

}  // namespace velmora_lib::unzip_detail
