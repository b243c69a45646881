// The Deflate64 decoder on hostile raw members, fed and drained in pieces.

#include "fuzz/decoder_calls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora_fuzz::run_decoder(9, data, size);
  return 0;
}
