// The per-sample steps of the conditioning against their one-sample-at-a-time forms, at
// lengths around the groups they run in, with the awkward values at every place: the
// largest magnitude, NaN and infinities in the last partial group as much as in a
// whole one.

#include "src/audio/audio_conditioning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using velmora_lib::audio::apply_gain;
using velmora_lib::audio::finite_peak_of;
using velmora_lib::audio::peak_of;
using velmora_lib::audio::zero_non_finite;
using velmora_lib::audio::zero_non_finite_and_apply_gain;

// Comparing bit patterns rather than values makes -0 differ from +0 and lets NaNs compare at all.
std::vector<std::uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<std::uint32_t> bits(v.size());
  std::transform(v.begin(), v.end(), bits.begin(), [](float s) { return std::bit_cast<std::uint32_t>(s); });
  return bits;
}

// Lengths sit just below, on and above 16 and 32, so each special value lands in whole groups and
// in the trailing partial one. std::max(p, |NaN|) keeps p, because p < NaN is false. The reference
// peak therefore skips NaN, and peak_of must match that. |-0| is +0, so -0 never raises the peak.
TEST(SampleSteps, EachStepGivesTheOneByOneResultAtEveryLengthAndPlace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Special {
    const char* name;
    float value;
  };
  const Special specials[] = {{"NaN", nan},        {"+inf", inf}, {"-inf", -inf},
                              {"largest", -0.93F}, {"-0", -0.0F}, {"huge", 3.0e38F}};
  for (const std::size_t length : std::vector<std::size_t>{1, 15, 16, 17, 31, 32, 33, 100}) {
    // Seeding with the length makes every run draw the same background samples.
    std::mt19937 gen(static_cast<unsigned>(length));
    std::uniform_real_distribution<float> small(-0.5F, 0.5F);
    for (const Special& special : specials) {
      for (std::size_t at = 0; at < length; ++at) {
        std::vector<float> samples(length);
        for (float& s : samples) s = small(gen);
        samples[at] = special.value;
        const auto where = [&] {
          return std::string(special.name) + " at " + std::to_string(at) + " of " + std::to_string(length);
        };

        float expected_peak = 0.0F;
        for (float s : samples) expected_peak = std::max(expected_peak, std::abs(s));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(peak_of(samples)), std::bit_cast<std::uint32_t>(expected_peak))
            << where();

        std::vector<float> zeroed = samples, expected_zeroed = samples;
        zero_non_finite(zeroed);
        for (float& s : expected_zeroed) s = std::isfinite(s) ? s : 0.0F;
        EXPECT_EQ(bits_of(zeroed), bits_of(expected_zeroed)) << where();
        EXPECT_EQ(std::bit_cast<std::uint32_t>(finite_peak_of(samples)),
                  std::bit_cast<std::uint32_t>(peak_of(expected_zeroed)))
            << where();

        std::vector<float> scaled = expected_zeroed, expected_scaled = expected_zeroed;
        apply_gain(scaled, 1.7F);
        // apply_gain must equal multiplying by the gain and clamping to -1..1, bit for bit. Here
        // that limits 3e38 and the -0.93 peak times 1.7 to ±1.
        for (float& s : expected_scaled) s = std::clamp(s * 1.7F, -1.0F, 1.0F);
        EXPECT_EQ(bits_of(scaled), bits_of(expected_scaled)) << where();

        std::vector<float> fused = samples;
        // The fused step, run on the raw samples, must equal zeroing first and then applying the
        // gain.
        zero_non_finite_and_apply_gain(fused, 1.7F);
        EXPECT_EQ(bits_of(fused), bits_of(expected_scaled)) << where();
      }
    }
  }
  // An empty input has a peak of 0 for both peak forms.
  EXPECT_EQ(peak_of({}), 0.0F);
  EXPECT_EQ(finite_peak_of({}), 0.0F);
}

}  // namespace
