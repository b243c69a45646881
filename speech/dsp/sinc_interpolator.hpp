#pragma once
// SincInterpolator: upsampling by a whole factor L (16 kHz to 48 kHz: L = 3) with a
// band-limited polyphase filter. Every input sample yields L output samples, the same count
// as the FFT converter gives for such a ratio; the output lags the input by a fixed
// kTapsPerPhase / 2 input samples (1 ms at 16 kHz), which nothing compensates.
// Passband flat to within 0.1 dB up to 0.75 of the input Nyquist frequency; images
// attenuated by more than 85 dB from 1.125 times the input Nyquist frequency up.

#include <cstddef>
#include <span>
#include <vector>

#include "speech/dsp/chunk_converter.hpp"

namespace orvale::resampler {

class SincInterpolator final : public ChunkConverter {
 public:
  static constexpr std::size_t kTapsPerPhase = 32;

  SincInterpolator(std::size_t factor, std::size_t chunk_size);

  void convert(std::span<const float> chunks, std::vector<float>& out) override;
  std::size_t max_output_per_chunk() const override { return factor_ * chunk_size_; }

 private:
  std::size_t factor_;
  std::size_t chunk_size_;
  // phases_[p * kTapsPerPhase + j]: weight of the input j samples back for phase p.
  std::vector<float> phases_;
  // The last kTapsPerPhase - 1 inputs of the previous chunk, then the current chunk.
  std::vector<float> history_;

  void convert_chunk(std::span<const float> chunk, std::vector<float>& out);
};

}  // namespace orvale::resampler
