#include "src/audio/audio_conditioning.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "common/log.hpp"
#include "common/text.hpp"

namespace velmora_lib::audio {

common::Result<std::vector<float>> read_float_samples(common::wav::WavReader& reader) {
  // The format checks come first, before the whole file's room is taken.
  if (auto checked = read_float_block(reader, 0, {}); !checked) return checked.failure();
  std::vector<float> out(static_cast<std::size_t>(reader.sample_count()));
  auto got = read_float_block(reader, 0, out);
  if (!got) return got.failure();
  out.resize(*got);
  return out;
}

namespace {

// Integers read in pieces of whole frames, each converted as `convert` says.
template <typename T, typename Convert>
common::Result<std::size_t> read_integer_block(
    common::wav::WavReader& reader, std::uint64_t first, std::span<float> out,
    common::Result<std::size_t> (common::wav::WavReader::*read)(std::uint64_t, std::span<T>), Convert convert) {
  const std::size_t channels = reader.format().channels;
  const std::size_t piece = std::max<std::size_t>(4096 / channels, 1) * channels;
  std::vector<T> values(std::min(piece, out.size()));
  std::size_t done = 0;
  do {
    const std::size_t want = std::min(values.size(), out.size() - done);
    auto got = (reader.*read)(first + done, std::span<T>(values).first(want));
    if (!got) return common::fail("Failed to read samples: " + got.error());
    const auto taken = std::span<const T>(values).first(*got);
    std::transform(taken.begin(), taken.end(), out.begin() + static_cast<std::ptrdiff_t>(done), convert);
    done += *got;
    if (*got < want || *got == 0) break;
  } while (done < out.size());
  return done;
}

}  // namespace

common::Result<std::size_t> read_float_block(common::wav::WavReader& reader, std::uint64_t first,
                                             std::span<float> out) {
  const common::wav::WavFormat& format = reader.format();
  if (format.sample_format == common::wav::SampleFormat::floating) {
    auto got = reader.read_f32(first, out);
    if (!got) return common::fail("Failed to read samples: " + got.error());
    return *got;
  }
  if (format.bits_per_sample == 16) {
    return read_integer_block<std::int16_t>(reader, first, out, &common::wav::WavReader::read_i16,
                                            [](std::int16_t s) { return static_cast<float>(s) / 32767.0F; });
  }
  if (format.bits_per_sample < 1 || format.bits_per_sample > 32) {
    return common::fail("Failed to read samples: integer samples of " + std::to_string(format.bits_per_sample) +
                        " bits are not supported");
  }
  // The reader gives each sample as its own value; a power of two scales it exactly.
  const float scale = std::ldexp(1.0F, -(static_cast<int>(format.bits_per_sample) - 1));
  return read_integer_block<std::int32_t>(reader, first, out, &common::wav::WavReader::read_i32,
                                          [scale](std::int32_t s) { return static_cast<float>(s) * scale; });
}

std::vector<float> mix_to_mono(std::vector<float> interleaved, std::uint16_t channels) {
  interleaved.resize(mix_to_mono_in_place(interleaved, channels));
  return interleaved;
}

std::size_t mix_to_mono_in_place(std::span<float> interleaved, std::uint16_t channels) {
  if (channels <= 1) return interleaved.size();
  const std::size_t frames = interleaved.size() / channels;  // the reader yields whole frames only
  // Frame i is read from i * channels on before mono sample i (at or before it) is written.
  float* mono = interleaved.data();
  // Samples near the float limit overflow the sum; only then is each sample scaled
  // before adding, so every frame whose sum is finite keeps its exact value.
  if (channels == 2) {
    for (std::size_t i = 0; i < frames; ++i) {
      const float left = interleaved[2 * i];
      const float right = interleaved[2 * i + 1];
      const float sum = left + right;
      mono[i] = std::isfinite(sum) ? sum * 0.5F : left * 0.5F + right * 0.5F;
    }
    return frames;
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
  return frames;
}

namespace {

// Samples in groups of a fixed count, then the rest, each with its place in its group:
// the compiler runs a loop of known length several samples a step.
constexpr std::size_t kGroup = 16;

template <typename T, typename Step>
void for_each_grouped(std::span<T> samples, Step step) {
  std::size_t i = 0;
  for (; i + kGroup <= samples.size(); i += kGroup) {
    T* group = samples.data() + i;
    for (std::size_t j = 0; j < kGroup; ++j) step(group[j], j);
  }
  for (; i < samples.size(); ++i) step(samples[i], i % kGroup);
}

#if defined(__SSE2__)
// Four samples a register, each lane as the plain step computes it: the compiler's own
// widening of std::clamp and std::isfinite takes three times the instructions.
constexpr std::size_t kLanes = 4;

// All ones where the sample is finite.
inline __m128 finite_lanes(__m128 s) {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0F), s);
  return _mm_cmplt_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::infinity()));
}

// std::clamp(s, -1, 1) in each lane, NaN kept: the operand order is std::clamp's.
inline __m128 limited_lanes(__m128 s) { return _mm_min_ps(_mm_set1_ps(1.0F), _mm_max_ps(_mm_set1_ps(-1.0F), s)); }

// `step` on each run of four samples in place, `rest` on the last few.
template <typename Step, typename Rest>
void for_each_lanes(std::span<float> samples, Step step, Rest rest) {
  std::size_t i = 0;
  for (; i + kLanes <= samples.size(); i += kLanes) {
    _mm_storeu_ps(samples.data() + i, step(_mm_loadu_ps(samples.data() + i)));
  }
  for (; i < samples.size(); ++i) samples[i] = rest(samples[i]);
}
#endif

}  // namespace

void zero_non_finite(std::span<float> samples) {
  const auto plain = [](float s) { return std::isfinite(s) ? s : 0.0F; };
#if defined(__SSE2__)
  for_each_lanes(
      samples, [](__m128 s) { return _mm_and_ps(s, finite_lanes(s)); }, plain);
#else
  for_each_grouped(samples, [&plain](float& s, std::size_t) { s = plain(s); });
#endif
}

namespace {

// peak_of, with `finite_only` also of finite_peak_of.
template <bool finite_only>
float largest_magnitude(std::span<const float> samples) {
  // A running largest value per place in the group; the largest of those is the same
  // value in any order, and std::max keeps skipping NaN.
  std::array<float, kGroup> peaks{};
  std::size_t i = 0;
#if defined(__SSE2__)
  // _mm_max_ps(a, b) gives b when a is NaN, as std::max(b, a) does.
  const __m128 sign = _mm_set1_ps(-0.0F);
  __m128 lanes[kGroup / kLanes] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  for (; i + kGroup <= samples.size(); i += kGroup) {
    for (std::size_t j = 0; j < kGroup / kLanes; ++j) {
      const __m128 s = _mm_loadu_ps(samples.data() + i + j * kLanes);
      __m128 magnitude = _mm_andnot_ps(sign, s);
      if constexpr (finite_only) magnitude = _mm_and_ps(magnitude, finite_lanes(s));
      lanes[j] = _mm_max_ps(magnitude, lanes[j]);
    }
  }
  for (std::size_t j = 0; j < kGroup / kLanes; ++j) _mm_storeu_ps(peaks.data() + j * kLanes, lanes[j]);
#endif
  for_each_grouped(samples.subspan(i), [&peaks](float s, std::size_t j) {
    const float magnitude = !finite_only || std::isfinite(s) ? std::abs(s) : 0.0F;
    peaks[j] = std::max(peaks[j], magnitude);
  });
  float peak = 0.0F;
  for (float p : peaks) peak = std::max(peak, p);
  return peak;
}

}  // namespace

float peak_of(std::span<const float> samples) { return largest_magnitude<false>(samples); }

float finite_peak_of(std::span<const float> samples) { return largest_magnitude<true>(samples); }

std::optional<float> normalization_gain(float peak) {
  if (peak < kSilenceThreshold) {
    common::log::progress("  Audio is silent, skipping normalization");
    return std::nullopt;
  }
  const float gain = kTargetPeak / peak;
  common::log::progress("  Normalizing audio: peak " + common::format_fixed(peak, 4) + " -> " +
                        common::format_fixed(kTargetPeak, 4) + " (gain: " + common::format_fixed(gain, 2) + "x)");
  return gain;
}

void apply_gain(std::span<float> samples, float gain) {
  const auto plain = [gain](float s) { return std::clamp(s * gain, -1.0F, 1.0F); };
#if defined(__SSE2__)
  const __m128 lanes_gain = _mm_set1_ps(gain);
  for_each_lanes(
      samples, [lanes_gain](__m128 s) { return limited_lanes(_mm_mul_ps(s, lanes_gain)); }, plain);
#else
  for_each_grouped(samples, [&plain](float& s, std::size_t) { s = plain(s); });
#endif
}

void zero_non_finite_and_apply_gain(std::span<float> samples, float gain) {
  // A zeroed sample stays 0 under any gain. Both sides are worked out before the
  // choice, so the grouped loop, too, takes several samples a step.
  const auto plain = [gain](float s) {
    const float scaled = std::clamp(s * gain, -1.0F, 1.0F);
    return std::isfinite(s) ? scaled : 0.0F;
  };
#if defined(__SSE2__)
  const __m128 lanes_gain = _mm_set1_ps(gain);
  for_each_lanes(
      samples, [lanes_gain](__m128 s) { return _mm_and_ps(limited_lanes(_mm_mul_ps(s, lanes_gain)), finite_lanes(s)); },
      plain);
#else
  for_each_grouped(samples, [&plain](float& s, std::size_t) { s = plain(s); });
#endif
}

void normalize_peak(std::vector<float>& samples) {
  if (const std::optional<float> gain = normalization_gain(peak_of(samples))) apply_gain(samples, *gain);
}

}  // namespace velmora_lib::audio
