// The PPMd decoder on hostile raw members (parameter word first), fed and
// drained in pieces.

#include "fuzz/decoder_calls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora_fuzz::run_decoder(98, data, size);
  return 0;
}
