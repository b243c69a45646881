// The downsampler against its plain form: four scalar stages, one chain step at a time,
// each stage's output in a buffer of its own. Every output and the state after every
// block must match, block after block, also for two downsamplers run side by side.

#include "speech/vad/arithmetic.hpp"
#include "speech/vad/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace murmeld {
namespace {

using fixed::add32;
using fixed::mul32;
using fixed::sub32;

using Block = std::array<std::int16_t, resample::kInputBlock>;

// Keeps everything the real downsampler carries between blocks in one DownsamplerState with the
// same layout: four-value chains at offsets 0, 4, 8, 12, 16, 20, 32 and 36, and slots 24 to 31 for
// the middle stage's last eight values.
class PlainDownsampler {
 public:
  // Turns 480 samples into 80. The first stage halves the count to 240, the middle stage keeps
  // 240, and two eight-tap filters at every third position bring it to 80 before the last pair of
  // chains.
  std::array<std::int16_t, resample::kOutputBlock> run(const Block& x) {
    std::array<std::int32_t, 240> a{};
    for (std::size_t i = 0; i < 240; ++i) {
      // Inputs are raised by 2^15 plus a half step of 16384, which fits in 32 bits for every
      // int16: 32767 becomes 1,073,725,440 and -32768 becomes -1,073,725,440. Even samples feed
      // the chain at 0 and odd ones the chain at 4, and each result is halved before the add.
      a[i] = add32(step(0, kA, std::int32_t{x[2 * i]} * 32768 + 16384) >> 1,
                   step(4, kB, std::int32_t{x[2 * i + 1]} * 32768 + 16384) >> 1);
    }
    // q: the last 8 values of b before this block, then this block's b.
    std::array<std::int32_t, 248> q{};
    // The filters at k = 0 read q[0..8], so the first eight entries must be the previous block's
    // tail. After a reset they are zero.
    std::copy(state.begin() + 24, state.begin() + 32, q.begin());
    for (std::size_t i = 0; i < 120; ++i) {
      // The value before a[0] is the previous block's a[239]. The chain at 20 still holds it in
      // its first slot, because step stores its input there, and this read comes before the next
      // line's step overwrites it.
      const std::int32_t delayed = i == 0 ? state[20] : a[2 * i - 1];
      // The shift by 15 takes the values back from the 2^15 scale of the first stage to the scale
      // of samples.
      q[8 + 2 * i] = add32(step(8, kA, delayed) >> 1, step(12, kB, a[2 * i]) >> 1) >> 15;
      q[8 + 2 * i + 1] = add32(step(16, kA, a[2 * i]) >> 1, step(20, kB, a[2 * i + 1]) >> 1) >> 15;
    }
    // q[240..247] become the tail that the next block reads first.
    std::copy(q.end() - 8, q.end(), state.begin() + 24);
    std::array<std::int16_t, resample::kOutputBlock> y{};
    for (std::size_t k = 0; k < y.size(); ++k) {
      // The taps of each filter sum to 32883, close to 2^15, so the sums return to the 2^15 scale
      // and 16384 is half a step there. The two filters use the same taps reversed and read
      // windows one apart: q[3k..3k+7] and q[3k+1..3k+8].
      std::int32_t c0 = 16384, c1 = 16384;
      for (std::size_t j = 0; j < 8; ++j) {
        c0 = add32(c0, mul32(kEven[j], q[3 * k + j]));
        c1 = add32(c1, mul32(kOdd[j], q[3 * k + 1 + j]));
      }
      const std::int32_t sum = add32(step(32, kA, c0) >> 1, step(36, kB, c1) >> 1) >> 15;
      // Clamping instead of casting makes full-scale input saturate rather than wrap.
      y[k] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
    }
    return y;
  }

  // This is public so that each block's state can be compared with the real downsampler's.
  resample::DownsamplerState state{};

 private:
  static constexpr std::array<std::int32_t, 3> kA{3050, 9368, 15063};
  static constexpr std::array<std::int32_t, 3> kB{821, 6110, 12382};
  static constexpr std::array<std::int32_t, 8> kEven{778, -2050, 1087, 23285, 12903, -3783, 441, 222};
  static constexpr std::array<std::int32_t, 8> kOdd{222, 441, -3783, 12903, 23285, 1087, -2050, 778};

  // One step of the all-pass chain whose 4 values start at state[at].
  std::int32_t step(std::size_t at, const std::array<std::int32_t, 3>& c, std::int32_t t) {
    // s points into state, so the chain's four values are read and then updated in place.
    std::int32_t* s = state.data() + at;
    // The first section rounds by adding 8192, half of 2^14, before the shift. The later sections
    // use rounded().
    const std::int32_t u = add32(s[0], mul32(add32(sub32(t, s[1]), 8192) >> 14, c[0]));
    const std::int32_t v = add32(s[1], mul32(rounded(sub32(u, s[2])), c[1]));
    const std::int32_t w = add32(s[2], mul32(rounded(sub32(v, s[3])), c[2]));
    // The chain keeps its input and each section's output, and the next call subtracts them as the
    // previous values.
    s[0] = t;
    s[1] = u;
    s[2] = v;
    s[3] = w;
    return w;
  }
  // This floors by 2^14 and adds one for negative differences. For example, -20000 gives -2 + 1 =
  // -1, -16384 gives 0, and 20000 gives 1.
  static std::int32_t rounded(std::int32_t diff) { return (diff >> 14) + (diff < 0 ? 1 : 0); }
};

using Signal = std::function<Block(std::mt19937&, std::size_t block)>;

Block white_noise(std::mt19937& gen, std::size_t) {
  Block x;
  // The low 16 bits of each draw can be any int16 value, the extremes included.
  for (auto& v : x) v = static_cast<std::int16_t>(static_cast<std::uint16_t>(gen()));
  return x;
}

Block speech_like(std::mt19937& gen, std::size_t block) {
  Block x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The time index runs on across blocks (block * 480 + i), so the blocks join into one 130 Hz
    // tone with twelve harmonics. Its level swings between 0.2 and 1.0 of 12000 at 3 Hz, with
    // integer noise from -600 to 600 added.
    const double t = static_cast<double>(block * x.size() + i) / 48000.0;
    double v = 0.0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * 130.0 * h * t) / h;
    v = v * (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t)) * 12000.0 + static_cast<double>(gen() % 1201) - 600.0;
    x[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return x;
}

Signal constant(std::int16_t value) {
  return [value](std::mt19937&, std::size_t) {
    Block x;
    x.fill(value);
    return x;
  };
}

// Extremes changing every `run` samples: every sum of the chains at its limits.
Signal alternating(std::size_t run) {
  return [run](std::mt19937&, std::size_t) {
    Block x;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i / run) % 2 == 0 ? 32767 : -32768;
    return x;
  };
}

Block random_extremes(std::mt19937& gen, std::size_t) {
  Block x;
  for (auto& v : x) v = (gen() & 1) != 0 ? std::int16_t{32767} : std::int16_t{-32768};
  return x;
}

// Each block of one of the other kinds, picked at random, the state carried through.
Block mixed(std::mt19937& gen, std::size_t block) {
  // The list is built once. One draw picks the kind and the same generator then feeds it, so the
  // sequence depends only on the seed.
  static const std::vector<Signal> kinds{white_noise,      speech_like,    constant(0),    constant(32767),
                                         constant(-32768), alternating(1), alternating(3), random_extremes};
  return kinds[gen() % kinds.size()](gen, block);
}

struct SignalCase {
  std::string name;
  Signal signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class DownsamplerReference : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DownsamplerReference, EveryBlockMatchesThePlainForm) {
  std::mt19937 gen(7);
  PlainDownsampler plain;
  resample::DownsamplerState state{};
  std::array<std::int32_t, resample::kScratchSize> scratch;
  // Scratch starts at -1, so the result cannot rely on a zeroed buffer.
  scratch.fill(-1);
  // The state runs on through 300 blocks, so a difference in what is carried also shows in later
  // blocks.
  for (std::size_t block = 0; block < 300; ++block) {
    const Block x = GetParam().signal(gen, block);
    std::array<std::int16_t, resample::kOutputBlock> y{};
    resample::resample_48khz_to_8khz(x, y, state, scratch);
    ASSERT_EQ(y, plain.run(x)) << "block " << block;
    ASSERT_EQ(state, plain.state) << "block " << block;
  }
}

// Two downsamplers side by side, the second on blocks of every kind at random: each
// matches its own plain form, so neither leaks into the other.
TEST_P(DownsamplerReference, PairedBlocksMatchThePlainFormEach) {
  std::mt19937 gen(11), other(13);
  PlainDownsampler plain_first, plain_second;
  resample::DownsamplerState first{}, second{};
  std::array<std::int32_t, resample::kScratchSize> scratch_first, scratch_second;
  scratch_first.fill(-1);
  scratch_second.fill(-1);
  for (std::size_t block = 0; block < 300; ++block) {
    const Block x = GetParam().signal(gen, block);
    const Block z = mixed(other, block);
    std::array<std::int16_t, resample::kOutputBlock> y{}, w{};
    // Each side is passed as its input, output, state and scratch.
    resample::resample_48khz_to_8khz_pair({x, y, first, scratch_first}, {z, w, second, scratch_second});
    ASSERT_EQ(y, plain_first.run(x)) << "block " << block;
    ASSERT_EQ(first, plain_first.state) << "block " << block;
    ASSERT_EQ(w, plain_second.run(z)) << "block " << block;
    ASSERT_EQ(second, plain_second.state) << "block " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, DownsamplerReference,
    ::testing::Values(SignalCase{"WhiteNoiseAtFullScale", white_noise}, SignalCase{"SpeechLike", speech_like},
                      SignalCase{"DigitalSilence", constant(0)}, SignalCase{"Constant32767", constant(32767)},
                      SignalCase{"ConstantMinus32767", constant(-32767)},
                      SignalCase{"ConstantMinus32768", constant(-32768)},
                      SignalCase{"AlternatingExtremes", alternating(1)},
                      SignalCase{"ExtremesInRunsOf3", alternating(3)}, SignalCase{"RandomExtremes", random_extremes},
                      SignalCase{"RandomBlockSequence", mixed}),
    [](const ::testing::TestParamInfo<SignalCase>& c) { return c.param.name; });

}  // namespace
}  // namespace murmeld
