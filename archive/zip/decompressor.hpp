#pragma once
// Streaming decompression of one zip entry's data, by compression method:
// stored (0), Deflate (8), Deflate64 (9), bzip2 (12), LZMA (14), Zstandard
// (93, and 20 from older writers) and PPMd (98). Every other method fails
// with "unsupported compression method".

#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace archive::zip::detail {

struct Chunk {
  std::size_t consumed;  // input bytes taken
  std::size_t produced;  // output bytes written
  bool finished;         // the compressed stream has ended
};

class Decompressor {
 public:
  virtual ~Decompressor() = default;
  // Takes input and fills output; `input_ends` says no more input follows.
  virtual common::Result<Chunk> run(const unsigned char* in, std::size_t in_size, unsigned char* out,
                                    std::size_t out_size, bool input_ends) = 0;
};

// `uncompressed_size` and `end_marker` (flag bit 1) matter to LZMA only.
common::Result<std::unique_ptr<Decompressor>> make_decompressor(std::uint16_t method, std::uint64_t uncompressed_size,
                                                                bool end_marker);

}  // namespace archive::zip::detail
