#pragma once
// The rate converter behind a Resampler: takes chunks of exactly the resampler's chunk size
// and appends the converted samples. Keeps its own state between chunks; never flushes.

#include <span>
#include <vector>

namespace orvale::resampler {

class ChunkConverter {
 public:
  virtual ~ChunkConverter() = default;
  virtual void convert(std::span<const float> chunk, std::vector<float>& out) = 0;
  // How many output samples one chunk yields at most (for reserving the output).
  virtual std::size_t max_output_per_chunk() const = 0;
};

}  // namespace orvale::resampler
