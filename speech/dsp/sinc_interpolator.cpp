#include "speech/dsp/sinc_interpolator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvale::resampler {
namespace {

// Cutoff as a fraction of the input Nyquist frequency: with 32 taps per phase the
// transition band then ends just above the input Nyquist frequency.
constexpr double kCutoff = 0.9;

double windowed_sinc(double tau, double width) {
  const double pi = std::numbers::pi;
  const double a = 2.0 * pi * tau / width;  // Blackman-Harris centred on tau = 0
  const double window = 0.35875 + 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) + 0.01168 * std::cos(3.0 * a);
  const double x = pi * kCutoff * tau;
  return (x == 0.0 ? 1.0 : std::sin(x) / x) * window;
}

}  // namespace

SincInterpolator::SincInterpolator(std::size_t factor, std::size_t chunk_size)
    : factor_(factor),
      chunk_size_(chunk_size),
      phases_(factor * kTapsPerPhase),
      history_(kTapsPerPhase - 1 + chunk_size, 0.0F) {
  const auto width = static_cast<double>(kTapsPerPhase);
  for (std::size_t p = 0; p < factor_; ++p) {
    // Output phase p of input n sits at time n + p / L - width / 2 (in input samples).
    double sum = 0.0;
    std::vector<double> weights(kTapsPerPhase);
    for (std::size_t j = 0; j < kTapsPerPhase; ++j) {
      const double tau = static_cast<double>(j) + static_cast<double>(p) / static_cast<double>(factor_) - width / 2.0;
      weights[j] = windowed_sinc(tau, width);
      sum += weights[j];
    }
    // Each phase sums to 1, so a constant input gives that constant on every phase.
    for (std::size_t j = 0; j < kTapsPerPhase; ++j)
      phases_[p * kTapsPerPhase + j] = static_cast<float>(weights[j] / sum);
  }
}

void SincInterpolator::convert(std::span<const float> chunks, std::vector<float>& out) {
  for (std::size_t at = 0; at < chunks.size(); at += chunk_size_) convert_chunk(chunks.subspan(at, chunk_size_), out);
}

void SincInterpolator::convert_chunk(std::span<const float> chunk, std::vector<float>& out) {
  constexpr std::size_t back = kTapsPerPhase - 1;
  std::copy(chunk.begin(), chunk.end(), history_.begin() + back);
  const std::size_t start = out.size();
  out.resize(start + chunk.size() * factor_);
  float* dest = out.data() + start;
  for (std::size_t n = 0; n < chunk.size(); ++n) {
    const float* newest = history_.data() + back + n;  // newest[-j] is the input j samples back
    for (std::size_t p = 0; p < factor_; ++p) {
      const float* weights = phases_.data() + p * kTapsPerPhase;
      float acc = 0.0F;
      for (std::size_t j = 0; j < kTapsPerPhase; ++j) acc += newest[-static_cast<std::ptrdiff_t>(j)] * weights[j];
      *dest++ = acc;
    }
  }
  std::copy(history_.end() - static_cast<std::ptrdiff_t>(back), history_.end(), history_.begin());
}

}  // namespace orvale::resampler
