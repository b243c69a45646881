#pragma once
// speech/dsp: namespace orvale (resampler, denoiser), signal conditioning of the recordings.
// Resampler: the one sample-rate converter of mono 32-bit float streams.
//
// Input is queued and handed to the converter in chunks of exactly the chunk size; a
// call returns the converted samples of every chunk it completes. Nothing is flushed: up
// to chunk_size - 1 queued samples, and the converter's carried input and overlap, are
// dropped with the resampler. The output depends only on the concatenated input, not on
// how it was split into calls.
//
// Whole-number upsampling (output rate = L x input rate, L >= 2) uses a band-limited
// polyphase interpolator (SincInterpolator); every other ratio uses the FFT converter
// (FftResampler). Both yield the same number of output samples per chunk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "speech/dsp/chunk_converter.hpp"

namespace orvale::resampler {

inline constexpr uint32_t kMinSampleRate = 1'000;
inline constexpr uint32_t kMaxSampleRate = 768'000;

class Resampler {
 public:
  // Refuses a rate outside kMinSampleRate..kMaxSampleRate (0 included) and a chunk size
  // of 0, with a message naming the step and the value.
  static common::Result<Resampler> new_with_rates(uint32_t input_rate, uint32_t output_rate, std::size_t chunk_size);

  std::vector<float> process(std::span<const float> samples);

  // Samples queued but not yet handed to the converter (fewer than the chunk size).
  std::size_t queued() const { return queue_.size(); }

 private:
  Resampler(std::unique_ptr<ChunkConverter> converter, std::size_t chunk_size);

  std::unique_ptr<ChunkConverter> converter_;
  std::size_t chunk_size_;
  std::vector<float> queue_;
};

}  // namespace orvale::resampler
