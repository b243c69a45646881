#pragma once
// FftResampler: the synchronous FFT rate converter. Per block of N_in = in/g input samples
// (g = gcd of the rates) it filters with a squared-Blackman-Harris windowed sinc of N_in
// taps in the frequency domain and overlap-adds N_out = out/g output samples. All
// arithmetic is 32-bit float; the filter delay (floor(N_in / 2) input samples) is not
// compensated, and the carried input and overlap are dropped with the converter.
// With one output per block (48 -> 16 kHz) the transforms reduce to a sum per block,
// computed directly (at 48 -> 16 kHz with the transforms' own rounding).

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "speech/dsp/chunk_converter.hpp"

namespace orvale::resampler {

class FftResampler final : public ChunkConverter {
 public:
  // Rates must be non-zero; chunk_size is the number of samples every convert() receives.
  FftResampler(uint32_t input_rate, uint32_t output_rate, std::size_t chunk_size);
  ~FftResampler() override;
  FftResampler(const FftResampler&) = delete;
  FftResampler& operator=(const FftResampler&) = delete;

  void convert(std::span<const float> chunks, std::vector<float>& out) override;
  std::size_t max_output_per_chunk() const override;

  std::size_t block_input() const { return n_in_; }
  std::size_t block_output() const { return n_out_; }
  // The relative cutoff of the anti-aliasing filter (fraction of the input Nyquist).
  static float cutoff(std::size_t n_in, std::size_t n_out);

 private:
  struct Plans;

  void make_filter();
  void run_any_block(const float* block, float* out);
  void run_block(const float* block, float* out);
  float run_summing_block(const float* block);

  std::size_t n_in_;
  std::size_t n_out_;
  std::size_t chunk_size_;
  std::vector<std::complex<float>> filter_;  // H: n_in + 1 bins
  std::vector<float> carried_;               // fewer than n_in samples after each call
  std::size_t carried_count_ = 0;
  std::vector<float> overlap_;  // n_out samples
  std::unique_ptr<Plans> plans_;
};

}  // namespace orvale::resampler
