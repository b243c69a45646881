/*
 * Tests Resampler, which queues input and converts only whole chunks. It checks output lengths and
 * queued counts, and that the output depends only on the joined input however it is split. It also
 * checks gain and timing against ideal sines and the refused rates and chunk sizes. FftResampler
 * is driven directly for its block lengths, cutoff and plain conversion. SincInterpolator's taps
 * per phase set the expected delay for whole-number upsampling.
 */
#include "speech/dsp/resampler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "speech/dsp/fft_resampler.hpp"
#include "speech/dsp/sinc_interpolator.hpp"

namespace {

using orvale::resampler::FftResampler;
using orvale::resampler::Resampler;
using orvale::resampler::SincInterpolator;

Resampler make(uint32_t in, uint32_t out, std::size_t chunk = 512) {
  auto r = Resampler::new_with_rates(in, out, chunk);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return std::move(r).value();
}

// Uniform noise in [-1, 1); each seed always gives the same samples.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// A sine of amplitude 0.5. The delay moves it later by that many samples at the given rate, to
// line the ideal up with the converter's latency.
std::vector<float> sine(std::size_t n, double frequency, double rate, double delay = 0.0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>(0.5 *
                              std::sin(2.0 * std::numbers::pi * frequency * (static_cast<double>(i) - delay) / rate));
  }
  return v;
}

TEST(Resampler, BlockLengthsAndCutoff) {
  struct Case {
    uint32_t in, out;
    std::size_t n_in, n_out;
  };
  // The block lengths are the rates reduced by their gcd. For example, 22050 and 16000 share 50,
  // giving 441 and 320.
  for (const Case& c : {Case{48000, 16000, 3, 1}, Case{44100, 48000, 147, 160}, Case{16000, 48000, 1, 3},
                        Case{48000, 44100, 160, 147}, Case{22050, 16000, 441, 320}}) {
    FftResampler converter(c.in, c.out, 512);
    EXPECT_EQ(converter.block_input(), c.n_in) << c.in << " -> " << c.out;
    EXPECT_EQ(converter.block_output(), c.n_out) << c.in << " -> " << c.out;
  }
  EXPECT_NEAR(FftResampler::cutoff(147, 160), 0.90825F, 1e-5F);
}

TEST(Resampler, OneCallConvertsOnlyWholeChunks) {
  struct Case {
    uint32_t in, out;
    std::size_t input, output, queued;
  };
  // Counts follow from whole chunks of 512. At 48 kHz, 48000 inputs are 93 chunks (47616 samples)
  // with 384 queued, and 47616 / 3 = 15872. At 48000 -> 44100 the same chunks hold 297 blocks of
  // 160, giving 297 * 147 = 43659.
  const Case cases[] = {
      {48000, 16000, 48000, 15872, 384},  // 93 chunks
      {44100, 48000, 44100, 47840, 68},   // 86 chunks, 299 blocks, 79 samples carried
      {16000, 48000, 16000, 47616, 128},  // whole-number ratio: 3 outputs per input
      {8000, 48000, 8000, 46080, 320},    // 15 chunks, 6 outputs per input
      {48000, 44100, 48000, 43659, 384},  // 297 blocks of 160, 96 carried
      {44100, 48000, 100, 0, 100},
  };
  for (const Case& c : cases) {
    auto resampler = make(c.in, c.out);
    const auto out = resampler.process(noise(c.input, 1));
    EXPECT_EQ(out.size(), c.output) << c.in << " -> " << c.out << " with " << c.input;
    EXPECT_EQ(resampler.queued(), c.queued) << c.in << " -> " << c.out << " with " << c.input;
  }
}

TEST(Resampler, QueuedSamplesWaitForTheChunkToComplete) {
  const auto input = noise(1024, 2);
  auto whole = make(44100, 48000);
  // This single call is the reference. The split calls below together supply 300 + 724 = 1024
  // samples, exactly two chunks, so the queue must end empty.
  const auto expected = whole.process(input);

  auto split = make(44100, 48000);
  // 300 samples are under one chunk, so nothing is converted and all 300 wait.
  EXPECT_TRUE(split.process(std::span(input).first(300)).empty());
  EXPECT_EQ(split.queued(), 300U);
  auto out = split.process(std::span(input).subspan(300));
  EXPECT_EQ(split.queued(), 0U);
  EXPECT_EQ(out, expected);
}

TEST(Resampler, OutputDependsOnlyOnTheConcatenatedInput) {
  const auto input = noise(20000, 3);
  for (auto [in, out] : {std::pair{44100U, 48000U}, std::pair{48000U, 16000U}, std::pair{16000U, 48000U}}) {
    auto whole = make(in, out);
    const auto expected = whole.process(input);
    auto pieces = make(in, out);
    std::vector<float> got;
    std::mt19937 gen(4);
    for (std::size_t at = 0; at < input.size();) {
      // Piece lengths are random from 0 to 1499, zero included, with a fixed seed; the last piece
      // is cut to what is left.
      const std::size_t n = std::min<std::size_t>(input.size() - at, gen() % 1500);
      auto part = pieces.process(std::span(input).subspan(at, n));
      got.insert(got.end(), part.begin(), part.end());
      at += n;
    }
    EXPECT_EQ(got, expected) << in << " -> " << out;
  }
}

TEST(Resampler, DownByThreeAveragesSixInputs) {
  auto constant = make(48000, 16000);
  // 1536 inputs are three chunks and 512 outputs. The first output is 0.5 because its six-input
  // window reaches three samples before the start, where zeros are taken.
  const auto ones = constant.process(std::vector<float>(1536, 1.0F));
  ASSERT_EQ(ones.size(), 512U);
  EXPECT_NEAR(ones[0], 0.5F, 1e-6F);
  for (std::size_t m = 1; m < ones.size(); ++m) ASSERT_NEAR(ones[m], 1.0F, 1e-6F) << m;

  const auto input = noise(1536, 5);
  auto resampler = make(48000, 16000);
  const auto out = resampler.process(input);
  for (std::size_t m = 0; m < out.size(); ++m) {
    double sum = 0.0;
    // Output m is the mean of inputs 3m - 3 to 3m + 2, with zeros before the start: a six-tap box
    // filter delayed by 3 inputs.
    for (std::size_t i = 3 * m; i < 3 * m + 6; ++i) sum += i >= 3 ? input[i - 3] : 0.0;
    ASSERT_NEAR(out[m], sum / 6.0, 1e-5) << m;
  }
}

TEST(Resampler, FftConverterKeepsASineAndUnitGain) {
  // 44.1 kHz to 48 kHz: output m lies at input position m * 147 / 160, delayed by the
  // filter centre (73 input samples).
  auto resampler = make(44100, 48000);
  const auto out = resampler.process(sine(44100, 1000.0, 44100.0));
  // The delay is 73 input samples at 44.1 kHz, which is 73 * 160 / 147 ≈ 79.46 output samples at
  // 48 kHz.
  const auto ideal = sine(out.size(), 1000.0, 48000.0, 73.0 * 160.0 / 147.0);
  double worst = 0.0;
  // The first 400 outputs are skipped while the filter fills from its zero start.
  for (std::size_t m = 400; m < out.size(); ++m) worst = std::max(worst, std::abs(double(out[m]) - ideal[m]));
  EXPECT_LT(worst, 5e-3);

  auto constant = make(44100, 48000);
  const auto ones = constant.process(std::vector<float>(4096, 1.0F));
  for (std::size_t m = 400; m < ones.size(); ++m) ASSERT_NEAR(ones[m], 1.0F, 1e-4F) << m;
}

TEST(Resampler, WholeNumberUpsamplingIsBandLimited) {
  // The interpolator delays by half its taps per phase, in input samples, which is factor times
  // that many output samples.
  const double delay = SincInterpolator::kTapsPerPhase / 2.0;
  for (uint32_t in : {24000U, 16000U, 8000U}) {
    const uint32_t factor = 48000 / in;
    // 0.3 * in is the highest tone tried, 60% of the input's Nyquist frequency.
    for (double frequency : {440.0, 1000.0, 0.3 * in}) {
      auto resampler = make(in, 48000);
      const auto out = resampler.process(sine(in, frequency, in));
      const auto ideal = sine(out.size(), frequency, 48000.0, delay * factor);
      double worst = 0.0;
      // Skips 64 input samples' worth of output while the taps fill.
      for (std::size_t m = 64 * factor; m < out.size(); ++m) {
        worst = std::max(worst, std::abs(double(out[m]) - ideal[m]));
      }
      EXPECT_LT(worst, 1e-3) << in << " Hz, tone " << frequency;
    }
  }
  // The one-tap recipe at this ratio is far from the tone: the reason for the interpolator.
  FftResampler recipe(16000, 48000, 512);
  std::vector<float> out;
  const auto input = sine(16000, 1000.0, 16000.0);
  // The block converter is fed whole chunks of 512. Its output is compared with an undelayed
  // ideal, and the test requires the error to exceed 1e-2.
  for (std::size_t at = 0; at + 512 <= input.size(); at += 512) recipe.convert(std::span(input).subspan(at, 512), out);
  const auto ideal = sine(out.size(), 1000.0, 48000.0);
  double worst = 0.0;
  for (std::size_t m = 64; m < out.size(); ++m) worst = std::max(worst, std::abs(double(out[m]) - ideal[m]));
  EXPECT_GT(worst, 1e-2);
}

TEST(Resampler, RefusesRatesAndChunkSizesItCannotServe) {
  struct Case {
    uint32_t in, out;
    std::size_t chunk;
    const char* message;
  };
  // Both rates must lie in 1000 to 768000 Hz inclusive, and the chunk size must be at least 1.
  const Case cases[] = {
      {0, 48000, 512, "Failed to create resampler: input sample rate 0Hz is outside 1000-768000Hz"},
      {999, 48000, 512, "Failed to create resampler: input sample rate 999Hz is outside 1000-768000Hz"},
      {768001, 48000, 512, "Failed to create resampler: input sample rate 768001Hz is outside 1000-768000Hz"},
      {48000, 0, 512, "Failed to create resampler: output sample rate 0Hz is outside 1000-768000Hz"},
      {48000, 4000000000U, 512, "Failed to create resampler: output sample rate 4000000000Hz is outside 1000-768000Hz"},
      {48000, 16000, 0, "Failed to create resampler: chunk size must be at least 1"},
  };
  for (const Case& c : cases) {
    auto r = Resampler::new_with_rates(c.in, c.out, c.chunk);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  struct Edge {
    uint32_t in, out;
    std::size_t output;
  };
  // The limits themselves are accepted. 1000 -> 768000 gives 768 outputs per input, so the one
  // whole chunk in 600 samples makes 512 * 768. 768000 -> 1000 needs 768 inputs per block, and
  // 767999 and 768000 share no factor, so neither fills a block from 600 samples.
  for (const Edge& e : {Edge{1000, 768000, 512 * 768}, Edge{768000, 1000, 0}, Edge{767999, 768000, 0}}) {
    auto r = Resampler::new_with_rates(e.in, e.out, 512);
    ASSERT_TRUE(r.ok()) << e.in << " -> " << e.out;
    EXPECT_EQ(r->process(noise(600, 6)).size(), e.output) << e.in << " -> " << e.out;
  }
}

}  // namespace
