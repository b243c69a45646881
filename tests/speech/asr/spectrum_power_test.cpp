// The power of a whole spectrum at once against the per-bin magnitude squared, bit for
// bit: on bins of every kind of float and of a spectrum's range, and with bins whose
// parts are not finite at each place of a run of four and in its tail.

#include "speech/asr/spectrum_power.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "speech/asr/spectrum_magnitude.hpp"

namespace {

using talvex::audio::spectrum_magnitude;
using talvex::audio::spectrum_power;

// Bins whose power differs from the one-bin form in any bit (NaN only as NaN).
std::size_t differing_bins(const std::vector<float>& interleaved) {
  const std::size_t bins = interleaved.size() / 2;
  std::vector<float> power(bins);
  spectrum_power(interleaved.data(), bins, power.data());
  std::size_t differing = 0;
  for (std::size_t j = 0; j < bins; ++j) {
    const float magnitude = spectrum_magnitude(interleaved[2 * j], interleaved[2 * j + 1]);
    const float want = magnitude * magnitude;
    const bool same = std::bit_cast<std::uint32_t>(power[j]) == std::bit_cast<std::uint32_t>(want) ||
                      (std::isnan(power[j]) && std::isnan(want));
    if (!same) ++differing;
  }
  return differing;
}

TEST(SpectrumPower, IsTheMagnitudeSquaredOnEveryKindOfBin) {
  // Random bit patterns reach every exponent, subnormals, overflow of the square and
  // NaN; uniform values are a spectrum's own range.
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> spectrum(-600.0F, 600.0F);
  for (const bool patterns : {true, false}) {
    std::vector<float> interleaved(2 * 1'000'003);
    for (float& part : interleaved)
      part = patterns ? std::bit_cast<float>(static_cast<std::uint32_t>(gen())) : spectrum(gen);
    EXPECT_EQ(differing_bins(interleaved), 0U) << (patterns ? "bit patterns" : "spectrum range");
  }
}

TEST(SpectrumPower, PartsThatAreNotFiniteAtEveryPlaceOfARun) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const std::pair<float, float> odd_bins[] = {{inf, nan},  {nan, -inf}, {-inf, 3.0F},  {0.0F, inf},
                                              {nan, 1.0F}, {nan, nan},  {-0.0F, -0.0F}};
  for (const auto& [re, im] : odd_bins) {
    for (std::size_t bins : {1U, 3U, 4U, 5U, 8U, 257U}) {
      for (std::size_t place = 0; place < bins; ++place) {
        std::vector<float> interleaved(2 * bins);
        for (std::size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = 0.37F * static_cast<float>(i) - 20.0F;
        interleaved[2 * place] = re;
        interleaved[2 * place + 1] = im;
        EXPECT_EQ(differing_bins(interleaved), 0U) << re << ", " << im << " at " << place << " of " << bins;
      }
    }
  }
}

}  // namespace
