#pragma once
// One of the zip reader's own decoders driven over a raw member as a reader
// may drive it: input and output offered in pieces of changing sizes, each at
// the very end of its heap buffer, so a read or write past it is caught. Every
// call must keep to what it was offered and make progress (take input, give
// output or finish) unless it fails; anything else aborts.
//
// Input: two bytes that choose the piece sizes, then the member.

#include "archive/zip/decompressor.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velmora_fuzz {

inline constexpr std::size_t kPieceSizes[] = {1, 3, 64, 511, 4096, 65536, 300000};

inline void run_decoder(std::uint16_t method, const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  // Output per input at most, so that one bomb does not stall the run.
  constexpr std::uint64_t kOutputBudget = 16u << 20;
  std::uint32_t state = data[0] | (std::uint32_t{data[1]} << 8);
  const auto next_size = [&state] {
    state = state * 1103515245u + 12345u;
    return kPieceSizes[(state >> 16) % std::size(kPieceSizes)];
  };
  data += 2;
  size -= 2;
  auto decoder = archive::zip::detail::make_decompressor(method, 0, false);
  if (!decoder) std::abort();
  constexpr std::size_t kLargest = kPieceSizes[std::size(kPieceSizes) - 1];
  static std::vector<unsigned char> in_buffer(kLargest), out_buffer(kLargest);
  std::size_t at = 0;
  std::uint64_t produced = 0;
  while (produced < kOutputBudget) {
    const std::size_t in_size = std::min(next_size(), size - at);
    const std::size_t out_size = next_size();
    unsigned char* in = in_buffer.data() + kLargest - in_size;
    unsigned char* out = out_buffer.data() + kLargest - out_size;
    std::copy(data + at, data + at + in_size, in);
    const bool input_ends = at + in_size == size;
    auto chunk = (*decoder)->run(in, in_size, out, out_size, input_ends);
    if (!chunk) return;
    if (chunk->consumed > in_size || chunk->produced > out_size) std::abort();
    if (chunk->finished) return;
    // Input was offered (or has ended) and there was room: a call that does nothing would loop forever.
    if (chunk->consumed == 0 && chunk->produced == 0) std::abort();
    at += chunk->consumed;
    produced += chunk->produced;
  }
}

}  // namespace velmora_fuzz
