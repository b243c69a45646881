#pragma once
// Deflate64 blocks written bit by bit, for what 7-Zip never writes.

#include <cstdint>
#include <string>

namespace archive::zip::testing {

class Deflate64Writer {
 public:
  Deflate64Writer& bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1u);
    return *this;
  }
  // Huffman codes go out first bit first.
  Deflate64Writer& code(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) put((value >> i) & 1u);
    return *this;
  }
  Deflate64Writer& fixed_block(bool last) { return bits(last ? 1 : 0, 1).bits(1, 2); }
  Deflate64Writer& literal(unsigned char byte) { return code(0x30u + byte, 8); }
  Deflate64Writer& end_of_block() { return code(0, 7); }
  Deflate64Writer& stored_block(const std::string& data) {
    bits(0, 1).bits(0, 2);
    while (filled_ != 0) put(0);
    bits(static_cast<std::uint32_t>(data.size()), 16).bits(static_cast<std::uint32_t>(~data.size()) & 0xFFFF, 16);
    out_ += data;
    return *this;
  }
  // The header of a block with codes of its own: literal 0 and distance 0 get
  // 15-bit codes (the longest there are; literal 0 is sent as 0x4000), the end
  // of the block a 1-bit code ("0"). About 12 bytes.
  Deflate64Writer& long_code_header(bool last) {
    bits(last ? 1 : 0, 1).bits(2, 2);
    bits(0, 5).bits(0, 5).bits(19 - 4, 4);
    // Code length code, in its sending order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15:
    // 18 gets "0", 1 gets "10", 15 gets "11".
    const int order_lengths[19] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2};
    for (const int length : order_lengths) bits(static_cast<std::uint32_t>(length), 3);
    code(3, 2);               // literal 0: 15
    code(0, 1).bits(127, 7);  // literals 1-138: 0
    code(0, 1).bits(106, 7);  // literals 139-255: 0
    code(2, 2);               // end of block: 1
    return code(3, 2);        // distance 0: 15
  }
  Deflate64Writer& empty_dynamic_block() { return long_code_header(false).code(0, 1); }
  std::string text() const { return filled_ == 0 ? out_ : out_ + static_cast<char>(byte_); }

 private:
  void put(std::uint32_t bit) {
    byte_ |= static_cast<unsigned char>(bit << filled_);
    if (++filled_ == 8) {
      out_ += static_cast<char>(byte_);
      byte_ = 0;
      filled_ = 0;
    }
  }
  std::string out_;
  unsigned char byte_ = 0;
  int filled_ = 0;
};

}  // namespace archive::zip::testing
