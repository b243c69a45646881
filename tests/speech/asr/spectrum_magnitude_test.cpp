// The inline bin magnitude against the C library's hypot, bit for bit, on the values a
// spectrum holds and on every kind of float.

#include "speech/asr/spectrum_magnitude.hpp"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using talvex::audio::spectrum_magnitude;

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

TEST(SpectrumMagnitude, IsTheLibraryHypotBitForBit) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float big = std::numeric_limits<float>::max();
  constexpr float tiny = std::numeric_limits<float>::denorm_min();
  const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 3.0f, 4.0f, tiny, -tiny, 1e-30f, 1e30f, big, -big, inf, -inf, nan};
  for (float re : special) {
    for (float im : special) {
      const float want = std::hypot(re, im);
      const float got = spectrum_magnitude(re, im);
      EXPECT_TRUE(same_bits(got, want) || (std::isnan(got) && std::isnan(want))) << re << ", " << im;
    }
  }

  // Random bit patterns reach every exponent, subnormals and near-overflow included;
  // values of a spectrum's range (a frame of samples within +-1 sums to a few hundred)
  // are drawn apart as well.
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> spectrum(-600.0f, 600.0f);
  std::size_t differing = 0;
  for (int i = 0; i < 4'000'000; ++i) {
    const bool patterns = i % 2 == 0;
    const float re = patterns ? std::bit_cast<float>(static_cast<std::uint32_t>(gen())) : spectrum(gen);
    const float im = patterns ? std::bit_cast<float>(static_cast<std::uint32_t>(gen())) : spectrum(gen);
    if (std::isnan(re) || std::isnan(im)) continue;
    if (!same_bits(spectrum_magnitude(re, im), std::hypot(re, im))) ++differing;
  }
  EXPECT_EQ(differing, 0u);
}

// Every bin of the spectra of the reference signals' frames, as the features take them:
// 400 samples under a Hann window, zero-padded to 512.
TEST(SpectrumMagnitude, IsTheLibraryHypotOnEveryBinOfTheReferenceSignals) {
  const std::string dir = std::string(VELMORA_FIXTURE_DIR) + "/speech_features/";
  std::ifstream index(dir + "cases.txt");
  std::string name;
  unsigned rate = 0, channels = 0, bins = 0, frames = 0;
  std::vector<float> input(512), window(400);
  for (std::size_t k = 0; k < window.size(); ++k)
    window[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(k) / 399.0));
  std::vector<fftwf_complex> output(257);
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(512, input.data(), output.data(), FFTW_ESTIMATE);
  std::size_t checked = 0, differing = 0;
  while (index >> name >> rate >> channels >> bins >> frames) {
    std::ifstream in(dir + name + ".input.f32", std::ios::binary);
    std::vector<float> samples;
    for (float s; in.read(reinterpret_cast<char*>(&s), sizeof s);) samples.push_back(s);
    for (std::size_t at = 0; at + 400 * channels <= samples.size(); at += 160 * channels) {
      for (std::size_t k = 0; k < 400; ++k) input[k] = samples[at + k * channels] * window[k];
      std::fill(input.begin() + 400, input.end(), 0.0f);
      fftwf_execute(plan);
      for (const fftwf_complex& bin : output) {
        ++checked;
        if (!same_bits(spectrum_magnitude(bin[0], bin[1]), std::hypot(bin[0], bin[1]))) ++differing;
      }
    }
  }
  fftwf_destroy_plan(plan);
  EXPECT_GT(checked, 10'000u);
  EXPECT_EQ(differing, 0u);
}

}  // namespace
