/*
 * Computes log-mel features with plain FFTW calls: the samples are pre-emphasised, cut into
 * Hann-windowed frames a hop apart, zero-padded to the FFT size and transformed by one
 * real-to-complex plan reused for every frame. Each frame's power spectrum is weighted by
 * triangular mel filters built once per call, logged with a floor, and stored frame-major as
 * frames x mel bins. Each mel bin is then normalised to zero mean and unit deviation over all
 * frames of the call.
 */
#include "bench/asr/plain_features.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

float mel(float hz) { return 2595.0F * std::log10(1.0F + hz / 700.0F); }
float hz(float mel) { return 700.0F * (std::pow(10.0F, mel / 2595.0F) - 1.0F); }

// Keeps only the non-zero span of one filter: weights[i] applies to FFT bin first + i.
struct Triangle {
  std::size_t first = 0;
  std::vector<float> weights;
};

std::vector<Triangle> triangles(const talvex::config::PreprocessorConfig& config) {
  const std::size_t bins = config.fft_size / 2 + 1;
  const float rate = static_cast<float>(config.sampling_rate);
  const float top = mel(rate / 2.0F);
  std::vector<Triangle> bank(config.mel_bins);
  for (std::size_t m = 0; m < config.mel_bins; ++m) {
    // Filter edges lie evenly in mel between 0 and the Nyquist frequency: with 80 mel bins, edge i
    // sits at i/81 of the top mel value, and filter m spans edges m, m+1 and m+2.
    const auto edge = [&](std::size_t i) {
      return hz(top * static_cast<float>(i) / static_cast<float>(config.mel_bins + 1));
    };
    const float left = edge(m), centre = edge(m + 1), right = edge(m + 2);
    for (std::size_t j = 0; j < bins; ++j) {
      const float f = static_cast<float>(j) * (rate / static_cast<float>(config.fft_size));
      const float weight = f < left || f > right ? 0.0F
                           : f <= centre         ? (f - left) / (centre - left)
                                                 : (right - f) / (right - centre);
      // A bin exactly on an outer edge has weight 0 and starts no span; the first non-zero bin
      // sets first, and each later one extends the span by one.
      if (weight == 0.0F) continue;
      if (bank[m].weights.empty()) bank[m].first = j;
      bank[m].weights.resize(j - bank[m].first + 1, 0.0F);
      bank[m].weights.back() = weight;
    }
  }
  return bank;
}

}  // namespace

std::vector<float> plain_fftw_features(std::vector<float> x, const talvex::config::PreprocessorConfig& config) {
  // Runs backwards so each step subtracts from the unfiltered previous sample; x[0] is left as it
  // is.
  for (std::size_t n = x.size(); n-- > 1;) x[n] -= config.preemphasis * x[n - 1];
  const std::size_t taps = config.window_length, size = config.fft_size, bins = size / 2 + 1, mels = config.mel_bins;
  std::vector<float> window(taps);
  for (std::size_t k = 0; k < taps; ++k)
    window[k] = 0.5F - 0.5F * std::cos(6.2831855F * static_cast<float>(k) / static_cast<float>(taps - 1));
  const std::vector<Triangle> bank = triangles(config);

  float* in = fftwf_alloc_real(size);
  fftwf_complex* out = fftwf_alloc_complex(bins);
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(size), in, out, FFTW_ESTIMATE);
  // Needs at least one window of samples, else the unsigned subtraction wraps; e.g. 16000 samples,
  // window 400 and hop 160 give 15600 / 160 + 1 = 98 frames.
  const std::size_t frames = (x.size() - taps) / config.hop_length + 1;
  std::vector<float> features(frames * mels), power(bins);
  for (std::size_t t = 0; t < frames; ++t) {
    const float* frame = x.data() + t * config.hop_length;
    for (std::size_t k = 0; k < taps; ++k) in[k] = frame[k] * window[k];
    // Zero-pads past the window, which assumes the FFT size is at least the window length.
    std::fill(in + taps, in + size, 0.0F);
    fftwf_execute(plan);
    for (std::size_t j = 0; j < bins; ++j) power[j] = out[j][0] * out[j][0] + out[j][1] * out[j][1];
    for (std::size_t m = 0; m < mels; ++m) {
      float energy = 0.0F;
      for (std::size_t j = 0; j < bank[m].weights.size(); ++j) energy += bank[m].weights[j] * power[bank[m].first + j];
      // The floor keeps a silent frame from giving log(0).
      features[t * mels + m] = std::log(std::max(energy, 1e-10F));
    }
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);

  for (std::size_t m = 0; m < mels; ++m) {
    float sum = 0.0F, spread = 0.0F;
    for (std::size_t t = 0; t < frames; ++t) sum += features[t * mels + m];
    const float mean = sum / static_cast<float>(frames);
    for (std::size_t t = 0; t < frames; ++t)
      spread += (features[t * mels + m] - mean) * (features[t * mels + m] - mean);
    // Population deviation with a floor, so a bin that is constant over all frames becomes zeros
    // instead of a division by zero.
    const float deviation = std::max(std::sqrt(spread / static_cast<float>(frames)), 1e-10F);
    for (std::size_t t = 0; t < frames; ++t) features[t * mels + m] = (features[t * mels + m] - mean) / deviation;
  }
  return features;
}

}  // namespace bench
