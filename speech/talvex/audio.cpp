/*
 * Turns raw audio into normalised log-mel features for the recogniser. It checks the rate and the
 * settings, averages interleaved channels to mono and applies pre-emphasis. It then takes
 * Hann-windowed real-FFT power spectra every hop and weights them with triangular mel filters that
 * are stored as runs of non-zero bins. Finally it takes a floored log and scales each mel bin to
 * zero mean and unit spread over all frames. FFTW plan creation is serialised by a mutex local to
 * power_spectrum.
 */
#include "speech/talvex/audio.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

namespace talvex::audio {
namespace {

constexpr float kTwoPi = 6.2831855F;
constexpr float kLogFloor = 1e-10F;
constexpr float kStdFloor = 1e-10F;

// Averages each group of `channels` interleaved samples. A trailing partial group is summed over
// the samples present but still divided by the full channel count. Example: 5 samples with 2
// channels give a last mono value of x[4] / 2.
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
  // Walks backwards so that each x[n - 1] is still unfiltered when it is used. x[0] is kept as is,
  // and an empty vector is left untouched.
  for (std::size_t n = x.size(); n-- > 1;) x[n] = x[n] - coefficient * x[n - 1];
}

std::vector<float> hann_window(std::size_t length) {
  std::vector<float> window(length);
  // Symmetric window with divisor length - 1. The caller rejects window lengths below 2, so the
  // divisor is never zero.
  const auto divisor = static_cast<float>(length - 1);
  for (std::size_t k = 0; k < length; ++k)
    window[k] = 0.5F - 0.5F * std::cos(kTwoPi * static_cast<float>(k) / divisor);
  return window;
}

float hz_to_mel(float hz) { return 2595.0F * std::log10(1.0F + hz / 700.0F); }
float mel_to_hz(float mel) { return 700.0F * (std::pow(10.0F, mel / 2595.0F) - 1.0F); }

// One triangle, stored as its non-zero run of FFT bins.
struct MelFilter {
  std::size_t first_bin = 0;
  std::vector<float> weights;
};

// Places mel_bins + 2 points evenly on the mel scale from 0 up to the mel of the Nyquist
// frequency. Filter m rises from hz[m] to a peak at hz[m + 1] and falls back to zero at hz[m + 2].
std::vector<MelFilter> mel_filter_bank(const config::PreprocessorConfig& config) {
  const std::size_t bins = config.fft_size / 2 + 1;
  const float rate = static_cast<float>(config.sampling_rate);
  const float top = hz_to_mel(rate / 2.0F);
  const std::size_t points = config.mel_bins + 2;
  std::vector<float> hz(points);
  for (std::size_t i = 0; i < points; ++i)
    hz[i] = mel_to_hz(top * static_cast<float>(i) / static_cast<float>(config.mel_bins + 1));

  const float bin_width = rate / static_cast<float>(config.fft_size);
  std::vector<MelFilter> bank(config.mel_bins);
  for (std::size_t m = 0; m < config.mel_bins; ++m) {
    const float left = hz[m], centre = hz[m + 1], right = hz[m + 2];
    std::vector<float> row(bins, 0.0F);
    std::size_t first = bins, last = 0;
    for (std::size_t j = 0; j < bins; ++j) {
      const float f = static_cast<float>(j) * bin_width;
      float weight = 0.0F;
      // A bin exactly at the left edge gets weight 0, and one exactly at the centre gets 1.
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
    // A filter that touches no bin with non-zero weight keeps first_bin 0 and no weights, so its
    // energy is 0 and it ends up at the log floor.
    if (first <= last) bank[m] = {first, std::vector<float>(row.begin() + static_cast<std::ptrdiff_t>(first),
                                                            row.begin() + static_cast<std::ptrdiff_t>(last) + 1)};
  }
  return bank;
}

struct PlanDeleter {
  void operator()(fftwf_plan_s* plan) const { fftwf_destroy_plan(plan); }
};
struct FftwDeleter {
  void operator()(void* memory) const { fftwf_free(memory); }
};

// Power spectrum of every frame, frames x (fft_size / 2 + 1), row-major.
std::vector<float> power_spectrum(const std::vector<float>& signal, std::size_t frames,
                                  const config::PreprocessorConfig& config) {
  const std::size_t fft = config.fft_size;
  const std::size_t bins = fft / 2 + 1;
  // A window longer than the FFT is cut to fft_size taps. A shorter one is zero-padded, because
  // the input is cleared before each frame.
  const std::size_t taps = std::min(config.window_length, fft);
  const std::vector<float> window = hann_window(config.window_length);

  std::unique_ptr<float, FftwDeleter> input(static_cast<float*>(fftwf_malloc(sizeof(float) * fft)));
  std::unique_ptr<fftwf_complex, FftwDeleter> output(
      static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * bins)));
  // FFTW's planner keeps global state that is not thread-safe; only plan
  // creation needs the lock, execution of a private plan does not.
  static std::mutex planner_lock;
  std::unique_ptr<fftwf_plan_s, PlanDeleter> plan;
  {
    std::lock_guard<std::mutex> guard(planner_lock);
    plan.reset(fftwf_plan_dft_r2c_1d(static_cast<int>(fft), input.get(), output.get(), FFTW_ESTIMATE));
  }

  std::vector<float> power(frames * bins);
  for (std::size_t t = 0; t < frames; ++t) {
    std::fill(input.get(), input.get() + fft, 0.0F);
    const float* frame = signal.data() + t * config.hop_length;
    // Reads at most up to (frames - 1) * hop + window_length - 1. The frame count is chosen so
    // that this stays inside the signal.
    for (std::size_t k = 0; k < taps; ++k) input.get()[k] = frame[k] * window[k];
    fftwf_execute(plan.get());
    float* row = power.data() + t * bins;
    for (std::size_t j = 0; j < bins; ++j) {
      // Squared magnitude, re^2 + im^2, of each of the fft_size / 2 + 1 bins.
      const float magnitude = std::hypot(output.get()[j][0], output.get()[j][1]);
      row[j] = magnitude * magnitude;
    }
  }
  return power;
}

// Uses the population spread, dividing by the frame count, which is at least 1 here. Flooring the
// spread turns a constant column into zeros instead of dividing by zero.
void normalize_columns(Features& features) {
  const auto count = static_cast<float>(features.frames);
  for (std::size_t m = 0; m < features.bins; ++m) {
    float sum = 0.0F;
    for (std::size_t t = 0; t < features.frames; ++t) sum += features.values[t * features.bins + m];
    const float mean = sum / count;
    float squares = 0.0F;
    for (std::size_t t = 0; t < features.frames; ++t) {
      const float d = features.values[t * features.bins + m] - mean;
      squares += d * d;
    }
    const float spread = std::max(std::sqrt(squares / count), kStdFloor);
    for (std::size_t t = 0; t < features.frames; ++t) {
      float& value = features.values[t * features.bins + m];
      value = (value - mean) / spread;
    }
  }
}

}  // namespace

error::Result<Features> extract_features_raw(std::vector<float> samples, std::uint32_t sample_rate,
                                             std::uint16_t channels, const config::PreprocessorConfig& config) {
  if (sample_rate != config.sampling_rate)
    return error::Error::audio("Audio sample rate " + std::to_string(sample_rate) + " doesn't match expected " +
                               std::to_string(config.sampling_rate) + ". Please resample your audio first.");
  if (config.hop_length == 0 || config.window_length < 2 || config.fft_size == 0)
    return error::Error::audio("Invalid feature settings: hop length, window length and FFT size must be positive");
  // A channel count of 0 or 1 leaves the samples as they are.
  if (channels > 1) samples = downmix(samples, channels);
  if (samples.size() < config.window_length)
    return error::Error::audio("Audio too short: " + std::to_string(samples.size()) +
                               " samples, at least " + std::to_string(config.window_length) + " needed");
  preemphasize(samples, config.preemphasis);

  // Example: 16000 samples, window 400 and hop 160 give 15600 / 160 = 97, plus 1, so 98 frames.
  // The last frame spans samples 15520..15919.
  const std::size_t frames = (samples.size() - config.window_length) / config.hop_length + 1;
  const std::size_t bins = config.fft_size / 2 + 1;
  const std::vector<float> power = power_spectrum(samples, frames, config);
  const std::vector<MelFilter> bank = mel_filter_bank(config);

  Features features{frames, config.mel_bins, std::vector<float>(frames * config.mel_bins)};
  for (std::size_t t = 0; t < frames; ++t) {
    const float* spectrum = power.data() + t * bins;
    for (std::size_t m = 0; m < config.mel_bins; ++m) {
      const MelFilter& filter = bank[m];
      float energy = 0.0F;
      for (std::size_t j = 0; j < filter.weights.size(); ++j)
        energy += filter.weights[j] * spectrum[filter.first_bin + j];
      // Flooring the energy at 1e-10 makes a silent filter give about -23.03 instead of minus
      // infinity.
      features.values[t * config.mel_bins + m] = std::log(std::max(energy, kLogFloor));
    }
  }
  normalize_columns(features);
  return features;
}

}  // namespace talvex::audio
