#include "src/audio/audio_conditioning.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora_lib::audio {

common::Result<std::vector<float>> read_float_samples(common::wav::WavReader& reader) {
  const common::wav::WavFormat& format = reader.format();
  if (format.sample_format == common::wav::SampleFormat::floating) {
    auto samples = reader.read_f32();
    if (!samples) return common::fail("Failed to read samples: " + samples.error());
    return std::move(samples).value();
  }
  if (format.bits_per_sample == 16) {
    auto samples = reader.read_i16();
    if (!samples) return common::fail("Failed to read samples: " + samples.error());
    std::vector<float> out(samples->size());
    std::transform(samples->begin(), samples->end(), out.begin(),
                   [](int16_t s) { return static_cast<float>(s) / 32767.0F; });
    return out;
  }
  if (format.bits_per_sample < 1 || format.bits_per_sample > 32) {
    return common::fail("Failed to read samples: integer samples of " + std::to_string(format.bits_per_sample) +
                        " bits are not supported");
  }
  auto samples = reader.read_i32();
  if (!samples) return common::fail("Failed to read samples: " + samples.error());
  // The reader gives each sample as its own value; a power of two scales it exactly.
  const float scale = std::ldexp(1.0F, -(static_cast<int>(format.bits_per_sample) - 1));
  std::vector<float> out(samples->size());
  std::transform(samples->begin(), samples->end(), out.begin(),
                 [scale](int32_t s) { return static_cast<float>(s) * scale; });
  return out;
}

std::vector<float> mix_to_mono(std::vector<float> interleaved, std::uint16_t channels) {
  if (channels <= 1) return interleaved;
  const std::size_t frames = interleaved.size() / channels;  // the reader yields whole frames only
  std::vector<float> mono(frames);
  // Samples near the float limit overflow the sum; only then is each sample scaled
  // before adding, so every frame whose sum is finite keeps its exact value.
  if (channels == 2) {
    for (std::size_t i = 0; i < frames; ++i) {
      const float left = interleaved[2 * i];
      const float right = interleaved[2 * i + 1];
      const float sum = left + right;
      mono[i] = std::isfinite(sum) ? sum * 0.5F : left * 0.5F + right * 0.5F;
    }
    return mono;
  }
  const auto count = static_cast<float>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float* frame = &interleaved[i * channels];
    float sum = 0.0F;
    for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
    if (std::isfinite(sum)) {
      mono[i] = sum / count;
      continue;
    }
    float mean = 0.0F;
    for (std::size_t c = 0; c < channels; ++c) mean += frame[c] / count;
    mono[i] = std::isfinite(mean) ? mean : 0.0F;
  }
  return mono;
}

void zero_non_finite(std::vector<float>& samples) {
  for (float& s : samples) {
    if (!std::isfinite(s)) s = 0.0F;
  }
}

void normalize_peak(std::vector<float>& samples) {
  float peak = 0.0F;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  if (peak < kSilenceThreshold) {
    std::puts("  Audio is silent, skipping normalization");
    return;
  }
  const float gain = kTargetPeak / peak;
  std::printf("  Normalizing audio: peak %.4f -> %.4f (gain: %.2fx)\n", static_cast<double>(peak),
              static_cast<double>(kTargetPeak), static_cast<double>(gain));
  for (float& s : samples) s = std::clamp(s * gain, -1.0F, 1.0F);
}

}  // namespace velmora_lib::audio
