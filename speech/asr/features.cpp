/*
 * Turns interleaved or mono samples into normalised log-mel features. extract_features_raw
 * validates the rate, the settings and the length, down-mixes, and applies pre-emphasis in place.
 * It then slides one FrameAnalyzer over the signal one hop at a time, and each call fills one row
 * of the output. normalize_columns then rescales each mel bin across all rows. The analyzer owns
 * one FFTW plan with its aligned buffers; creating and destroying that plan both hold the shared
 * planner lock.
 */
#include "speech/asr/features.hpp"

#include "common/fft_planner_lock.hpp"
#include "speech/asr/float_log.hpp"
#include "speech/asr/spectrum_power.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace talvex::audio {
namespace {

constexpr float kTwoPi = 6.2831855F;
constexpr float kLogFloor = 1e-10F;
constexpr float kStdFloor = 1e-10F;

// A trailing partial frame is still divided by the full channel count, so its missing channels
// count as silence.
std::vector<float> downmix(const std::vector<float>& samples, std::size_t channels) {
  std::vector<float> mono;
  mono.reserve(samples.size() / channels + 1);
  const auto divisor = static_cast<float>(channels);
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    float sum = 0.0F;
    for (std::size_t c = i; c < std::min(i + channels, samples.size()); ++c) sum += samples[c];
    mono.push_back(sum / divisor);
  }
  return mono;
}

void preemphasize(std::vector<float>& x, float coefficient) {
  // Runs from the end backwards so that x[n - 1] is still the unfiltered sample when x[n] is
  // updated; x[0] is left as it is.
  for (std::size_t n = x.size(); n-- > 1;) x[n] = x[n] - coefficient * x[n - 1];
}

std::vector<float> hann_window(std::size_t length) {
  std::vector<float> window(length);
  // Symmetric window: it divides by length - 1, which the window_length < 2 check keeps from being
  // zero, and both end values are 0.
  const auto divisor = static_cast<float>(length - 1);
  for (std::size_t k = 0; k < length; ++k) window[k] = 0.5F - 0.5F * std::cos(kTwoPi * static_cast<float>(k) / divisor);
  return window;
}

float hz_to_mel(float hz) { return 2595.0F * std::log10(1.0F + hz / 700.0F); }
float mel_to_hz(float mel) { return 700.0F * (std::pow(10.0F, mel / 2595.0F) - 1.0F); }

// One triangle, stored as its non-zero run of FFT bins.
struct MelFilter {
  std::size_t first_bin = 0;
  std::vector<float> weights;
};

std::vector<MelFilter> mel_filter_bank(const config::PreprocessorConfig& config) {
  const std::size_t bins = config.fft_size / 2 + 1;
  const float rate = static_cast<float>(config.sampling_rate);
  const float top = hz_to_mel(rate / 2.0F);
  // There are mel_bins + 2 edges, evenly spaced in mel from 0 to half the sampling rate: filter m
  // rises from edge m, peaks at edge m + 1 and falls to edge m + 2.
  const std::size_t points = config.mel_bins + 2;
  std::vector<float> hz(points);
  for (std::size_t i = 0; i < points; ++i)
    hz[i] = mel_to_hz(top * static_cast<float>(i) / static_cast<float>(config.mel_bins + 1));

  // With the defaults this is 16000 / 512 = 31.25 Hz per bin, over 512 / 2 + 1 = 257 bins.
  const float bin_width = rate / static_cast<float>(config.fft_size);
  std::vector<MelFilter> bank(config.mel_bins);
  for (std::size_t m = 0; m < config.mel_bins; ++m) {
    const float left = hz[m], centre = hz[m + 1], right = hz[m + 2];
    std::vector<float> row(bins, 0.0F);
    std::size_t first = bins, last = 0;
    for (std::size_t j = 0; j < bins; ++j) {
      const float f = static_cast<float>(j) * bin_width;
      float weight = 0.0F;
      // A bin exactly on the centre falls in the rising branch and gets weight 1.
      if (left <= f && f <= centre)
        weight = (f - left) / (centre - left);
      else if (centre < f && f <= right)
        weight = (right - f) / (right - centre);
      row[j] = weight;
      if (weight != 0.0F) {
        first = std::min(first, j);
        last = j;
      }
    }
    // A triangle too narrow to cover any bin keeps first_bin 0 and no weights, so its energy is 0
    // and is floored before the log.
    if (first <= last)
      bank[m] = {first, std::vector<float>(row.begin() + static_cast<std::ptrdiff_t>(first),
                                           row.begin() + static_cast<std::ptrdiff_t>(last) + 1)};
  }
  return bank;
}

// Creating and destroying plans touch FFTW's process-wide planner state.
struct PlanDeleter {
  void operator()(fftwf_plan_s* plan) const {
    std::lock_guard<std::mutex> guard(common::fft_planner_lock());
    fftwf_destroy_plan(plan);
  }
};
struct FftwDeleter {
  void operator()(void* memory) const { fftwf_free(memory); }
};

// One frame at a time: window, zero-padded DFT, power, mel energies, log.
// One FFT plan per extraction, used for every frame.
class FrameAnalyzer {
 public:
  explicit FrameAnalyzer(const config::PreprocessorConfig& config)
      : config_(config),
        window_(hann_window(config.window_length)),
        bank_(mel_filter_bank(config)),
        power_(config.fft_size / 2 + 1),
        input_(static_cast<float*>(fftwf_malloc(sizeof(float) * config.fft_size))),
        output_(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * power_.size()))) {
    std::lock_guard<std::mutex> guard(common::fft_planner_lock());
    // FFTW_ESTIMATE plans without trial transforms, so planning does not write into the freshly
    // allocated buffers.
    plan_.reset(fftwf_plan_dft_r2c_1d(static_cast<int>(config.fft_size), input_.get(), output_.get(), FFTW_ESTIMATE));
  }

  // Log-mel energies of the frame starting at `frame` into `out` (mel_bins values).
  void analyze(const float* frame, float* out) {
    float* input = input_.get();
    // When the window is longer than the FFT, only its first fft_size taps are used; otherwise the
    // tail up to fft_size is zero.
    const std::size_t taps = std::min(config_.window_length, config_.fft_size);
    for (std::size_t k = 0; k < taps; ++k) input[k] = frame[k] * window_[k];
    std::fill(input + taps, input + config_.fft_size, 0.0F);
    fftwf_execute(plan_.get());
    // output_ holds the interleaved real and imaginary parts of fft_size / 2 + 1 bins, which is
    // the layout spectrum_power reads.
    spectrum_power(output_.get()[0], power_.size(), power_.data());
    for (std::size_t m = 0; m < bank_.size(); ++m) {
      const MelFilter& filter = bank_[m];
      float energy = 0.0F;  // the zero weights outside the triangle add nothing
      for (std::size_t j = 0; j < filter.weights.size(); ++j)
        energy += filter.weights[j] * power_[filter.first_bin + j];
      // The floor keeps the log finite when a frame is silent or a filter is empty.
      out[m] = std::max(energy, kLogFloor);
    }
    log_in_place(std::span<float>(out, bank_.size()));
  }

 private:
  // This is a reference, so the settings passed in must outlive the analyzer, as they do in
  // extract_features_raw where both are local to one call.
  const config::PreprocessorConfig& config_;
  std::vector<float> window_;
  std::vector<MelFilter> bank_;
  std::vector<float> power_;
  std::unique_ptr<float, FftwDeleter> input_;
  std::unique_ptr<fftwf_complex, FftwDeleter> output_;
  std::unique_ptr<fftwf_plan_s, PlanDeleter> plan_;
};

// Per-bin sums run over the frames in order; walking the rows with one
// accumulator per bin keeps that order and reads memory sequentially.
void normalize_columns(Features& features) {
  const std::size_t bins = features.bins;
  const auto count = static_cast<float>(features.frames);
  std::vector<float> mean(bins, 0.0F), spread(bins, 0.0F);
  for (std::size_t t = 0; t < features.frames; ++t) {
    const float* row = features.values.data() + t * bins;
    for (std::size_t m = 0; m < bins; ++m) mean[m] += row[m];
  }
  // count is at least 1, because extraction only gets here with at least one full window of
  // samples.
  for (float& value : mean) value /= count;
  for (std::size_t t = 0; t < features.frames; ++t) {
    const float* row = features.values.data() + t * bins;
    for (std::size_t m = 0; m < bins; ++m) {
      const float d = row[m] - mean[m];
      spread[m] += d * d;
    }
  }
  // Population deviation (divided by frames, not frames - 1); the floor makes a constant bin come
  // out as 0 rather than dividing by zero.
  for (float& value : spread) value = std::max(std::sqrt(value / count), kStdFloor);
  for (std::size_t t = 0; t < features.frames; ++t) {
    float* row = features.values.data() + t * bins;
    for (std::size_t m = 0; m < bins; ++m) row[m] = (row[m] - mean[m]) / spread[m];
  }
}

}  // namespace

error::Result<Features> extract_features_raw(std::vector<float> samples, std::uint32_t sample_rate,
                                             std::uint16_t channels, const config::PreprocessorConfig& config) {
  // Checks run in order: rate, then settings, then length after down-mixing, so a wrong rate is
  // reported even for short audio.
  if (sample_rate != config.sampling_rate)
    return error::Error::audio("Audio sample rate " + std::to_string(sample_rate) + " doesn't match expected " +
                               std::to_string(config.sampling_rate) + ". Please resample your audio first.");
  if (config.hop_length == 0 || config.window_length < 2 || config.fft_size == 0)
    return error::Error::audio("Invalid feature settings: hop length, window length and FFT size must be positive");
  // Channel counts of 0 and 1 both pass the samples through unchanged.
  if (channels > 1) samples = downmix(samples, channels);
  if (samples.size() < config.window_length)
    return error::Error::audio("Audio too short: " + std::to_string(samples.size()) + " samples, at least " +
                               std::to_string(config.window_length) + " needed");
  preemphasize(samples, config.preemphasis);

  // Only whole windows count: 16000 samples with window 400 and hop 160 give (16000 - 400) / 160 +
  // 1 = 98 frames, and samples past the last window are dropped.
  const std::size_t frames = (samples.size() - config.window_length) / config.hop_length + 1;
  Features features{frames, config.mel_bins, std::vector<float>(frames * config.mel_bins)};
  // Built once per call, so every frame reuses one plan and one set of buffers.
  FrameAnalyzer analyzer(config);
  for (std::size_t t = 0; t < frames; ++t)
    analyzer.analyze(samples.data() + t * config.hop_length, features.values.data() + t * config.mel_bins);
  normalize_columns(features);
  return features;
}

}  // namespace talvex::audio
