// Adaptation of the detector's noise and speech models after each frame that passed
// the energy gate, with the tracking of each sub-band's recent minimum.

#include "speech/vad/arithmetic.hpp"
#include "speech/vad/model_layout.hpp"
#include "speech/vad/voice_activity_detector.hpp"

#include <algorithm>
#include <limits>

namespace murmeld {
namespace {

using fixed::add32;
using fixed::mul32;
using fixed::to16;
using namespace layout;

// Truncating division; a divisor of 0 (only from an unchecked model) gives 0, and
// the one overflowing quotient wraps.
std::int32_t divide(std::int32_t a, std::int32_t b) {
  if (b == 0) return 0;
  // INT32_MIN / -1 is undefined in C++, so sub32 negates a instead, with wraparound.
  if (b == -1) return fixed::sub32(0, a);
  return a / b;
}

std::int32_t saturate32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int16_t clamp16(std::int32_t v, std::int32_t low, std::int32_t high) { return to16(std::clamp(v, low, high)); }

}  // namespace

std::int32_t VoiceActivityDetector::weighted_mean(const PerGaussian& means, std::size_t weights, std::size_t c) const {
  // Sums the band's two Gaussian means, each multiplied by its weight from the given group; the
  // sum wraps on overflow.
  return add32(mul32(means[c], model_value(weights, 0, c)), mul32(means[kBands + c], model_value(weights, 1, c)));
}

void VoiceActivityDetector::update_models(const filterbank::Features& x, bool speech, const Responsibilities& r) {
  // Bands run from c = 0 to 5. separate_and_limit sets ceiling_base to band c's maximum speech
  // mean, which then caps band c + 1's speech means at that value plus 640; band 0 uses 12800 +
  // 640.
  std::int16_t ceiling_base = 12800;
  for (std::size_t c = 0; c < kBands; ++c) update_band(c, x[c], speech, r, ceiling_base);
}

void VoiceActivityDetector::update_band(std::size_t c, std::int16_t feature, bool speech, const Responsibilities& r,
                                        std::int16_t& ceiling_base) {
  const std::int16_t minimum = track_minimum(c, feature);
  const std::int16_t g = to16(weighted_mean(noise_means_, kNoiseWeights, c) >> 6);
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t i = k * kBands + c;
    const std::int16_t nm = noise_means_[i], sm = speech_means_[i];
    const std::int16_t ns = noise_deviations_[i], ss = speech_deviations_[i];
    const std::int16_t n_share = r.noise_share[i], s_share = r.speech_share[i];
    const std::int16_t n_delta = r.noise_delta[i], s_delta = r.speech_delta[i];

    // Every frame, speech or not, pulls both noise means toward the tracked minimum by the same
    // step; only noise frames add the correction weighted by responsibility.
    std::int32_t v = to16(nm + ((to16(16 * minimum - g) * 154) >> 9));
    if (!speech) v = to16(v + ((to16((n_share * n_delta) >> 11) * 655) >> 22));
    // Example: band 0's first Gaussian is capped at 128 * 72 = 9216, and band 5's second at 128 *
    // 68 = 8704.
    const std::int32_t noise_ceiling = 128 * (72 + static_cast<std::int32_t>(k) - static_cast<std::int32_t>(c));
    noise_means_[i] = clamp16(v, k == 0 ? 640 : 768, noise_ceiling);

    if (speech) {
      const std::int32_t w = (to16((s_share * s_delta) >> 11) * 6554) >> 21;
      speech_means_[i] = clamp16(to16(sm + ((w + 1) >> 1)), model_[kMinimumMeans + k], ceiling_base + 640);
      // sm and nm hold the means from before this frame's update; >> 3 converts a mean in 1/128 dB
      // to the feature's 1/16 dB.
      const std::int16_t y = to16(feature - ((sm + 4) >> 3));
      const std::int32_t z = ((s_delta * y) >> 3) - 4096;
      const std::int32_t u = mul32(s_share >> 2, z) >> 4;
      const std::int32_t q = divide(u, to16(10 * ss));
      // Only the Gaussians of the frame's class get new deviations, and these never drop below
      // 384.
      speech_deviations_[i] = std::max<std::int16_t>(to16(ss + (to16(q + 128) >> 8)), 384);
    } else {
      const std::int16_t y = to16(feature - (nm >> 3));
      const std::int32_t z = ((n_delta * y) >> 3) - 4096;
      // The product of a 16-bit share and z can exceed 32 bits, so it is clamped rather than
      // wrapped.
      const std::int32_t scaled = saturate32(std::int64_t{to16((n_share + 2) >> 2)} * z) >> 14;
      const std::int32_t q = divide(scaled, ns);
      noise_deviations_[i] = std::max<std::int16_t>(to16(ns + (to16(q + 32) >> 6)), 384);
    }
  }
  separate_and_limit(c, ceiling_base);
}

void VoiceActivityDetector::separate_and_limit(std::size_t c, std::int16_t& ceiling_base) {
  const std::size_t i0 = c, i1 = kBands + c;
  std::int32_t g = weighted_mean(noise_means_, kNoiseWeights, c);
  std::int32_t h = weighted_mean(speech_means_, kSpeechWeights, c);
  const std::int16_t difference = to16((h >> 9) - (g >> 9));
  // Example: a difference of 500 against a minimum of 544 gives t = 44, which raises both speech
  // means by 143 and lowers both noise means by 33.
  if (difference < kMinimumDifference[c]) {
    const std::int32_t t = kMinimumDifference[c] - difference;
    for (std::size_t i : {i0, i1}) {
      speech_means_[i] = to16(speech_means_[i] + (to16(13 * t) >> 2));
      noise_means_[i] = to16(noise_means_[i] - (to16(3 * t) >> 2));
    }
    g = weighted_mean(noise_means_, kNoiseWeights, c);
    h = weighted_mean(speech_means_, kSpeechWeights, c);
  }
  // Set even when no cap applies, so the next band always sees this band's maximum.
  ceiling_base = kMaximumSpeechMeans[c];
  const std::int16_t speech_level = to16(h >> 7);
  if (speech_level > ceiling_base) {
    // Both Gaussians move by the same amount, which keeps the gap between them.
    for (std::size_t i : {i0, i1}) speech_means_[i] = to16(speech_means_[i] - (speech_level - ceiling_base));
  }
  const std::int16_t noise_level = to16(g >> 7);
  const std::int16_t noise_ceiling = model_[kMaximumNoiseMeans + c];
  if (noise_level > noise_ceiling) {
    for (std::size_t i : {i0, i1}) noise_means_[i] = to16(noise_means_[i] - (noise_level - noise_ceiling));
  }
}

std::int16_t VoiceActivityDetector::track_minimum(std::size_t c, std::int16_t feature) {
  auto& values = low_values_[c];
  auto& ages = low_ages_[c];
  const auto at = [](auto& array, std::size_t i) { return array.begin() + static_cast<std::ptrdiff_t>(i); };
  for (std::size_t i = 0; i < kTracked; ++i) {
    if (ages[i] != 100) {
      ages[i] = to16(ages[i] + 1);
      continue;
    }
    // The entry leaves; the one that moves into place i is not aged in this pass.
    std::copy(at(values, i + 1), values.end(), at(values, i));
    std::copy(at(ages, i + 1), ages.end(), at(ages, i));
    values[kTracked - 1] = 10000;
    // Entries stay in ascending order; the filler 10000 starts at age 101, already past the
    // leaving age of 100.
    ages[kTracked - 1] = 101;
  }
  // Only a feature below the largest tracked value enters. It goes after any equal values, the
  // last entry drops out, and the new entry's age starts at 1.
  if (feature < values[kTracked - 1]) {
    const auto place = static_cast<std::size_t>(
        std::find_if(values.begin(), values.end(), [feature](std::int16_t v) { return feature < v; }) - values.begin());
    std::copy_backward(at(values, place), values.end() - 1, values.end());
    std::copy_backward(at(ages, place), ages.end() - 1, ages.end());
    values[place] = feature;
    ages[place] = 1;
  }
  // Frames before this one that passed the energy gate.
  const std::uint64_t n = frame_count_;
  // With more than two earlier gated frames, the third-smallest tracked value is used; the first
  // frame uses 1600.
  const std::int32_t level = n > 2 ? values[2] : n > 0 ? values[0] : 1600;
  const std::int32_t factor = n == 0 ? 0 : level < smoothed_minimum_[c] ? 6553 : 32439;
  // factor + 1 and 32767 - factor sum to 32768, so the result is a rounded weighted mean of the
  // old value and level. Example: old 1000 and level 500 give (6554 * 1000 + 26214 * 500 + 16384)
  // >> 15 = 600.
  const std::int32_t mixed = add32(add32(mul32(factor + 1, smoothed_minimum_[c]), mul32(32767 - factor, level)), 16384);
  smoothed_minimum_[c] = to16(mixed >> 15);
  return smoothed_minimum_[c];
}

}  // namespace murmeld
