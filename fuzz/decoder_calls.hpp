#pragma once
// One of the zip reader's own decoders driven over a raw member as a reader
// may drive it: input and output offered in pieces of changing sizes, each in
// a buffer of exactly its size, so a read or write past it is caught. Every
// call must keep to what it was offered and make progress (take input, give
// output or finish) unless it fails; anything else aborts.
//
// Input: two bytes that choose the piece sizes, then the member.

#include "src/unzip/decompressor.hpp"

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
  auto decoder = velmora_lib::unzip_detail::make_decompressor(method, 0, false);
  if (!decoder) std::abort();
  std::size_t at = 0;
  std::uint64_t produced = 0;
  while (produced < kOutputBudget) {
    const std::vector<unsigned char> in(data + at, data + at + std::min(next_size(), size - at));
    std::vector<unsigned char> out(next_size());
    const bool input_ends = at + in.size() == size;
    auto chunk = (*decoder)->run(in.data(), in.size(), out.data(), out.size(), input_ends);
    if (!chunk) return;
    if (chunk->consumed > in.size() || chunk->produced > out.size()) std::abort();
    if (chunk->finished) return;
    // Input was offered (or has ended) and there was room: a call that does nothing would loop forever.
    if (chunk->consumed == 0 && chunk->produced == 0) std::abort();
    at += chunk->consumed;
    produced += chunk->produced;
  }
}

}  // namespace velmora_fuzz
