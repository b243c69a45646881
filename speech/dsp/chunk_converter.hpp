#pragma once
// The rate converter behind a Resampler: takes a whole number of chunks of the resampler's
// chunk size at once and appends the converted samples, the same as for those chunks one
// by one. Keeps its own state between calls; never flushes.

#include <span>
#include <vector>

namespace orvale::resampler {

class ChunkConverter {
 public:
  virtual ~ChunkConverter() = default;
  virtual void convert(std::span<const float> chunks, std::vector<float>& out) = 0;
  // How many output samples one chunk yields at most (for reserving the output).
  virtual std::size_t max_output_per_chunk() const = 0;
};

}  // namespace orvale::resampler
