#include "src/audio/load_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>

#include "common/wav_reader.hpp"
#include "speech/dsp/denoiser.hpp"
#include "speech/dsp/resampler.hpp"
#include "src/audio/audio_conditioning.hpp"

namespace velmora_lib::audio {
namespace {

// Leaves finite samples (at most 2^128) far below the limit, with room for the
// converter's sums.
constexpr int kOverflowHeadroomBits = 64;

common::Result<std::vector<float>> resample_to_working_rate(std::vector<float> signal, std::uint32_t rate) {
  if (rate == kWorkingRate) return signal;
  std::printf("  Resampling from %uHz to 48kHz...\n", static_cast<unsigned>(rate));
  auto resampler = orvale::resampler::Resampler::new_with_rates(rate, kWorkingRate, kResamplingChunk);
  if (!resampler) return resampler.failure();
  std::vector<float> resampled = resampler->process(signal);
  if (std::all_of(resampled.begin(), resampled.end(), [](float s) { return std::isfinite(s); })) return resampled;
  // Samples near the float limit overflow inside the converter. Scaled down by a
  // power of two (exact) they convert as the same sound, and the peak
  // normalisation that follows takes the scale out again.
  for (float& s : signal) s = std::ldexp(s, -kOverflowHeadroomBits);
  auto quieter = orvale::resampler::Resampler::new_with_rates(rate, kWorkingRate, kResamplingChunk);
  if (!quieter) return quieter.failure();
  resampled = quieter->process(signal);
  zero_non_finite(resampled);
  return resampled;
}

// The denoised signal, or the signal unchanged when the model is missing or fails.
std::vector<float> denoise(std::vector<float> signal, const std::string& model_path) {
  std::error_code ignored;
  if (!std::filesystem::exists(model_path, ignored)) {
    std::puts("  Denoiser model not found, skipping denoising");
    return signal;
  }
  std::puts("  Applying denoiser...");
  std::fflush(stdout);
  auto denoiser = orvale::denoiser::AudioDenoiser::create(model_path);
  if (!denoiser) {
    std::fprintf(stderr, "  Failed to load denoiser: %s, skipping\n", denoiser.error().c_str());
    return signal;
  }
  std::vector<float> output;
  output.reserve(signal.size());
  const std::span<const float> all(signal);
  for (std::size_t at = 0; at < all.size(); at += kDenoiserChunk) {
    auto cleaned = denoiser->process_buffer(all.subspan(at, std::min(kDenoiserChunk, all.size() - at)),
                                            kAttenuationLimitDb);
    if (!cleaned) {
      std::fflush(stdout);
      std::fprintf(stderr, "  Denoiser error: %s, using original audio\n", cleaned.error().c_str());
      return signal;
    }
    output.insert(output.end(), cleaned->begin(), cleaned->end());
  }
  std::puts("  Denoising complete");
  return output;
}

}  // namespace

common::Result<std::vector<float>> load_audio_file(const std::string& path, const std::string& denoiser_model_path) {
  auto reader = common::wav::WavReader::open(path);
  if (!reader) return common::fail("Failed to open audio file: " + reader.error());
  const common::wav::WavFormat format = reader->format();
  std::printf("  Sample rate: %uHz, Channels: %u, Bits: %u\n", static_cast<unsigned>(format.sample_rate),
              static_cast<unsigned>(format.channels), static_cast<unsigned>(format.bits_per_sample));
  // A rate no converter can serve comes only from a damaged header: refuse it up front.
  if (format.sample_rate < orvale::resampler::kMinSampleRate || format.sample_rate > orvale::resampler::kMaxSampleRate) {
    return common::fail("Failed to open audio file: sample rate " + std::to_string(format.sample_rate) +
                        "Hz is outside " + std::to_string(orvale::resampler::kMinSampleRate) + "-" +
                        std::to_string(orvale::resampler::kMaxSampleRate) + "Hz");
  }

  auto samples = read_float_samples(*reader);
  if (!samples) return samples.failure();
  // Before anything mixes or filters them: one NaN would spread through the resampler.
  // Mixing and resampling keep finite samples finite.
  zero_non_finite(*samples);
  std::vector<float> signal = mix_to_mono(std::move(samples).value(), format.channels);

  auto resampled = resample_to_working_rate(std::move(signal), format.sample_rate);
  if (!resampled) return resampled.failure();
  signal = std::move(resampled).value();

  normalize_peak(signal);
  return denoise(std::move(signal), denoiser_model_path);
}

}  // namespace velmora_lib::audio
