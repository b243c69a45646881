/*
 * Pins the front end's numbers for fixed inputs: the 48-to-8 kHz downsampler from reset, with
 * dirty scratch and at full scale; calculate_features' features and returned total; band_energy on
 * hand-worked cases; and the band split. The Downsampler and FeatureFilters helpers keep their
 * state between calls, so successive calls continue one signal, and each test builds its own
 * helper so it starts from reset.
 */
#include "speech/vad/filterbank.hpp"
#include "speech/vad/resample.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace murmeld {
namespace {

class Downsampler {
 public:
  // Fills one 480-sample block with the value, which gives 80 outputs.
  std::array<std::int16_t, 80> run(std::int16_t constant) {
    std::array<std::int16_t, 480> in;
    in.fill(constant);
    return run(in);
  }
  std::array<std::int16_t, 80> run(const std::array<std::int16_t, 480>& in) {
    std::array<std::int16_t, 80> out{};
    resample::resample_48khz_to_8khz(in, out, state_, scratch_);
    return out;
  }

 private:
  resample::DownsamplerState state_{};
  std::array<std::int32_t, 736> scratch_{};
};

TEST(Downsampler, ConstantInputAfterResetSettlesAt1004) {
  Downsampler d;
  const auto first = d.run(1000);
  const std::vector<std::int16_t> head(first.begin(), first.begin() + 12);
  // The leading zeros show the filters' delay from the zero state before the level rings toward
  // its settled value.
  EXPECT_EQ(head, (std::vector<std::int16_t>{0, 0, 2, 59, 461, 1141, 1062, 898, 1103, 924, 1063, 960}));
  EXPECT_EQ(first.back(), 1004);
  for (int block = 0; block < 3; ++block) {
    // Three more blocks of 1000 must hold at exactly 1004.
    for (std::int16_t y : d.run(1000)) ASSERT_EQ(y, 1004) << "block " << block + 1;
  }
}

TEST(Downsampler, ZerosAfterResetGiveZeros) {
  Downsampler d;
  for (int block = 0; block < 2; ++block) {
    for (std::int16_t y : d.run(0)) ASSERT_EQ(y, 0);
  }
}

TEST(Downsampler, FullScaleInputSaturatesInsteadOfWrapping) {
  for (const auto& [input, bound] : {std::pair<std::int16_t, std::int16_t>{32767, 32767}, {-32768, -32768}}) {
    Downsampler d;
    // The first block lets the filters settle, and only the second is checked.
    d.run(input);
    for (std::int16_t y : d.run(input)) ASSERT_EQ(y, bound);
  }
}

TEST(Downsampler, DirtyScratchDoesNotChangeTheResult) {
  Downsampler clean;
  resample::DownsamplerState state{};
  std::array<std::int32_t, 736> scratch;
  // The result with this patterned scratch must equal the helper's, whose scratch starts at zero.
  scratch.fill(0x5A5A5A5A);
  std::array<std::int16_t, 480> in;
  // The subtraction is done in size_t, but the cast keeps the low 16 bits, so samples land between
  // -10000 and 9999.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>((i * 7919) % 20000 - 10000);
  std::array<std::int16_t, 80> out{};
  resample::resample_48khz_to_8khz(in, out, state, scratch);
  EXPECT_EQ(out, clean.run(in));
}

struct FeatureFilters {
  filterbank::Scratch scratch;
  filterbank::SplitStates splits{};
  filterbank::HighPassState high_pass{};
  filterbank::Features features{};
  std::int16_t run(const std::vector<std::int16_t>& frame) {
    return filterbank::calculate_features(frame, features, scratch, splits, high_pass);
  }
};

TEST(Features, ZeroFrameGivesTheOffsetsAndNoEnergy) {
  // 80, 160 and 240 samples are 10, 20 and 30 ms at 8 kHz.
  for (std::size_t n : {80u, 160u, 240u}) {
    FeatureFilters f;
    EXPECT_EQ(f.run(std::vector<std::int16_t>(n, 0)), 0) << n;
    // With no energy, each feature is its band's offset, the value band_energy gives an all-zero
    // band.
    EXPECT_EQ(f.features, (filterbank::Features{368, 368, 272, 176, 176, 176})) << n;
  }
}

TEST(Features, LoudFrameRaisesEveryBandAndPassesTheGate) {
  std::vector<std::int16_t> frame(240);
  std::uint32_t seed = 1;
  for (auto& v : frame) {
    seed = seed * 1103515245u + 12345u;
    // The samples range from -8000 to 7999.
    v = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) % 16000 - 8000);
  }
  FeatureFilters f;
  EXPECT_GT(f.run(frame), 10);
  const filterbank::Features offsets{368, 368, 272, 176, 176, 176};
  for (std::size_t c = 0; c < 6; ++c) EXPECT_GT(f.features[c], offsets[c] + 500) << c;
}

struct EnergyCase {
  std::vector<std::int16_t> band;
  std::int16_t offset;
  std::int16_t total_before;
  std::int16_t feature;
  std::int16_t total_after;
};

class BandEnergy : public ::testing::TestWithParam<EnergyCase> {};

TEST_P(BandEnergy, LogEnergyAndTotal) {
  // The total is copied because band_energy updates it through its reference.
  std::int16_t total = GetParam().total_before;
  EXPECT_EQ(filterbank::band_energy(GetParam().band, GetParam().offset, total), GetParam().feature);
  EXPECT_EQ(total, GetParam().total_after);
}

std::vector<std::int16_t> one_sample(std::size_t m, std::int16_t value) {
  // A band of m samples in which only the first is nonzero.
  std::vector<std::int16_t> band(m, 0);
  band[0] = value;
  return band;
}

INSTANTIATE_TEST_SUITE_P(Cases, BandEnergy,
                         ::testing::Values(
                             // One sample of 1000 in 15: s = 0, E = 1,000,000, r = 5, f = 957.
                             EnergyCase{one_sample(15, 1000), 368, 0, 1325, 11},
                             EnergyCase{one_sample(15, -1000), 368, 10, 1325, 21},
                             // Past 10 the total stops growing.
                             EnergyCase{one_sample(15, 1000), 368, 11, 1325, 11},
                             // No energy: the offset and no growth.
                             EnergyCase{std::vector<std::int16_t>(5, 0), 368, 0, 368, 0},
                             // A sample of 1: E = 1 gives r = -14, f below 0 is 0, the total grows by 16384 >> 14.
                             EnergyCase{one_sample(5, 1), 176, 0, 176, 1},
                             // -32768 never counts as the largest magnitude (s = 0), and its square still
                             // sums: E = 2^30, r = 16, f = 674 + 770.
                             EnergyCase{one_sample(5, -32768), 176, 0, 1620, 11}));

TEST(Split, ZerosStayZerosAndKeepTheState) {
  const std::vector<std::int16_t> in(20, 0);
  // Both outputs start at 7, so the check shows that split writes every sample. 20 inputs give 10
  // per band.
  std::vector<std::int16_t> high(10, 7), low(10, 7);
  filterbank::SplitState state{};
  filterbank::split(in, high, low, state);
  EXPECT_EQ(high, std::vector<std::int16_t>(10, 0));
  EXPECT_EQ(low, std::vector<std::int16_t>(10, 0));
  EXPECT_EQ(state.upper, 0);
  EXPECT_EQ(state.lower, 0);
}

TEST(Split, ConstantGoesToTheLowBand) {
  const std::vector<std::int16_t> in(200, 4000);
  std::vector<std::int16_t> high(100), low(100);
  filterbank::SplitState state{};
  filterbank::split(in, high, low, state);
  // After 200 samples of a constant, the low band ends near 4000 and the high band near 0, within
  // 40.
  EXPECT_NEAR(low.back(), 4000, 40);
  EXPECT_NEAR(high.back(), 0, 40);
}

}  // namespace
}  // namespace murmeld
