/*
 * Tests the voice-activity detector piece by piece and as a whole: worked values of the integer
 * Gaussian probability and its exponent factor, the hangover that keeps reporting speech for a few
 * frames after a voiced run, frame-size checks, and end-to-end decisions at 48 kHz. Helpers build
 * a deterministic harmonic signal, feed voiced then silent frames, and count how long speech is
 * reported once the voice stops. Further tests require reset to reproduce the same decisions, and
 * extreme inputs to be judged without failing.
 */
#include "speech/vad/gaussian.hpp"
#include "speech/vad/hangover.hpp"
#include "speech/vad/voice_activity_detector.hpp"
#include "tests/speech/vad/meeting_parameters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace murmeld {
namespace {

// Holds an input feature, its expected delta, and the factor that, times 363, gives the expected
// probability.
struct GaussianCase {
  std::int16_t feature;
  std::int16_t delta;
  std::int32_t factor;
};

class Gaussian : public ::testing::TestWithParam<GaussianCase> {};

TEST_P(Gaussian, WorkedValuesForMean6799AndDeviation361) {
  const GaussianProbability g = gaussian_probability(GetParam().feature, 6799, 361);
  EXPECT_EQ(g.delta, GetParam().delta);
  EXPECT_EQ(g.probability, 363 * GetParam().factor);
}

INSTANTIATE_TEST_SUITE_P(Values, Gaussian,
                         ::testing::Values(GaussianCase{850, 1, 1024}, GaussianCase{900, 792, 577},
                                           GaussianCase{1000, 2375, 4}));

TEST(Gaussian, ProbabilityFactorFallsWithTheExponent) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
      {0, 1024}, {620, 577}, {710, 512}, {5571, 4}, {7098, 1}, {7099, 0}, {12000, 0}, {22004, 0}, {22005, 0}};
  for (const auto& [e, factor] : cases) EXPECT_EQ(probability_factor(e), factor) << "e = " << e;
  for (std::int32_t e = 1; e < 22005; ++e) ASSERT_LE(probability_factor(e), probability_factor(e - 1)) << e;
}

TEST(Gaussian, ZeroDeviationStandsForMinusOne) {
  const GaussianProbability g = gaussian_probability(850, 6800, 0);
  EXPECT_EQ(g.delta, 0);
  EXPECT_EQ(g.probability, -1024);
}

TEST(Detector, RefusedFrameSizesNameTheValidSizes) {
  VoiceActivityDetector vad = VoiceActivityDetector::new_with_model(kModel, kMode);
  // At 8 kHz only 80, 160 or 240 samples are accepted, so 100 is refused.
  const Prediction at8 = vad.predict_8khz(std::vector<std::int16_t>(100, 0));
  ASSERT_FALSE(at8.ok());
  EXPECT_EQ(at8.error().display(),
            "invalid frame size of 100 samples; valid sizes are 80 samples (10ms), 160 samples (20ms), "
            "or 240 samples (30ms)");
  // Zero, a size between valid ones, and sizes just over or at double the largest (1441, 2880) are
  // all refused: only the exact sizes pass.
  for (std::size_t n : {0u, 320u, 1000u, 1441u, 2880u}) {
    const Prediction at48 = vad.predict_48khz(std::vector<std::int16_t>(n, 0));
    ASSERT_FALSE(at48.ok()) << n;
    EXPECT_EQ(at48.error().display(), "invalid frame size of " + std::to_string(n) +
                                          " samples; valid sizes are 480 samples (10ms), 960 samples (20ms), "
                                          "or 1440 samples (30ms)");
  }
  // A refused frame larger than the working memory leaves the detector usable.
  EXPECT_FALSE(vad.predict_8khz(std::vector<std::int16_t>(1000, 1000)).ok());
  EXPECT_TRUE(vad.predict_8khz(std::vector<std::int16_t>(240, 0)).ok());
}

// A deterministic loud, speech-like signal at 48 kHz: a few harmonics of 150 Hz with
// a little noise.
std::vector<std::int16_t> voiced(std::size_t n, std::size_t offset = 0) {
  std::vector<std::int16_t> out(n);
  // Seeding from the offset makes each frame's noise depend only on its position, so repeated runs
  // see identical input.
  std::uint32_t seed = 12345u + static_cast<std::uint32_t>(offset);
  for (std::size_t i = 0; i < n; ++i) {
    // Using i + offset keeps the waveform continuous from one frame to the next.
    const double t = static_cast<double>(i + offset) / 48000.0;
    double v = 0;
    // The 1/h amplitudes of twelve harmonics sum to about 3.10; with noise of at most 0.1 and the
    // 6000 scale, peaks stay below about 19300, inside int16.
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * 150.0 * h * t) / h;
    seed = seed * 1103515245u + 12345u;
    // seed >> 16 lies in 0 to 65535, so the noise term lies in [-0.1, 0.1).
    v += (static_cast<double>(seed >> 16) / 65536.0 - 0.5) * 0.2;
    out[i] = static_cast<std::int16_t>(v * 6000.0);
  }
  return out;
}

// Decisions for `speech_frames` voiced frames followed by silent ones.
std::vector<bool> decisions(std::size_t frame, std::size_t speech_frames, std::size_t silent_frames) {
  VoiceActivityDetector vad = VoiceActivityDetector::new_with_model(kModel, kMode);
  std::vector<bool> out;
  for (std::size_t i = 0; i < speech_frames; ++i) {
    std::vector<std::int16_t> samples = voiced(frame, i * frame);
    // The last voiced frame ends in silence, so that the filters' delay does not
    // carry voice into the first silent frame.
    if (i + 1 == speech_frames) std::fill(samples.end() - 240, samples.end(), std::int16_t{0});
    out.push_back(vad.predict_48khz(samples).is_speech());
  }
  const std::vector<std::int16_t> silence(frame, 0);
  // The silent frames follow on the same detector, so its state carries over from the voiced run.
  for (std::size_t i = 0; i < silent_frames; ++i) out.push_back(vad.predict_48khz(silence).is_speech());
  return out;
}

std::size_t trailing_speech(const std::vector<bool>& d, std::size_t speech_frames) {
  std::size_t n = 0;
  while (speech_frames + n < d.size() && d[speech_frames + n]) ++n;
  return n;
}

TEST(Detector, SilenceIsNotSpeech) {
  VoiceActivityDetector vad = VoiceActivityDetector::new_with_model(kModel, kMode);
  const std::vector<std::int16_t> silence(1440, 0);
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(vad.predict_48khz(silence).is_speech()) << i;
}

TEST(Hangover, ThirtyMillisecondLimitsAfterShortAndLongRuns) {
  // Over-hang limits 3 and 5 (30 ms), 8 and 14 (10 ms).
  struct Case {
    std::int16_t short_limit, long_limit;
    int run, hangover;
  };
  // With limits 3 and 5, runs of 1 and 6 frames get the short hangover and runs of 7 and 40 the
  // long one; with limits 8 and 14, a run of 2 gets 8 and a run of 9 gets 14.
  for (const Case& c : {Case{3, 5, 1, 3}, Case{3, 5, 6, 3}, Case{3, 5, 7, 5}, Case{3, 5, 40, 5}, Case{8, 14, 2, 8},
                        Case{8, 14, 9, 14}}) {
    Hangover h;
    for (int i = 0; i < c.run; ++i) ASSERT_TRUE(h.decide(true, c.short_limit, c.long_limit));
    int extra = 0;
    while (h.decide(false, c.short_limit, c.long_limit)) ++extra;
    EXPECT_EQ(extra, c.hangover) << "run " << c.run;
    // Once the hangover is spent, silence is no longer reported as speech.
    EXPECT_FALSE(h.decide(false, c.short_limit, c.long_limit));
  }
}

TEST(Hangover, SpeechWithinTheHangoverStartsANewRun) {
  Hangover h;
  for (int i = 0; i < 10; ++i) h.decide(true, 3, 5);
  EXPECT_TRUE(h.decide(false, 3, 5));
  EXPECT_TRUE(h.decide(true, 3, 5));  // run of 1: short limit again
  int extra = 0;
  while (h.decide(false, 3, 5)) ++extra;
  // The new run of one frame earns the short limit of 3, not the long 5 of the earlier ten-frame
  // run.
  EXPECT_EQ(extra, 3);
}

TEST(Detector, VoiceIsSpeechAndItsHangoverFollowsTheFrameLength) {
  // The filters carry some voice into the first silent frames, so the speech after
  // the voice is at least the hangover of the frame length's column.
  struct Case {
    std::size_t frame, run, at_least, below;
  };
  // 1440 samples is 30 ms at 48 kHz (limits 3 and 5) and 480 is 10 ms (limits 8 and 14). Each case
  // needs at least its run's limit of trailing speech and fewer than a bound; the bound 30 is the
  // whole silent tail.
  for (const Case& c : {Case{1440, 4, 3, 8}, Case{1440, 20, 5, 8}, Case{480, 3, 8, 30}, Case{480, 30, 14, 30}}) {
    const std::vector<bool> d = decisions(c.frame, c.run, 30);
    for (std::size_t i = 0; i < c.run; ++i) ASSERT_TRUE(d[i]) << "frame " << c.frame << " run " << c.run << " at " << i;
    EXPECT_GE(trailing_speech(d, c.run), c.at_least) << "frame " << c.frame << " run " << c.run;
    EXPECT_LT(trailing_speech(d, c.run), c.below) << "frame " << c.frame << " run " << c.run;
  }
}

TEST(Detector, ResetGivesTheSameDecisionsAgain) {
  VoiceActivityDetector vad = VoiceActivityDetector::new_with_model(kModel, kMode);
  const auto run = [&] {
    std::vector<bool> out;
    for (std::size_t i = 0; i < 40; ++i) {
      // Each group of ten frames is six voiced then four silent, so several runs and hangovers
      // must repeat exactly.
      const std::vector<std::int16_t> frame = i % 10 < 6 ? voiced(1440, i * 1440) : std::vector<std::int16_t>(1440, 0);
      out.push_back(vad.predict_48khz(frame).is_speech());
    }
    return out;
  };
  const std::vector<bool> first = run();
  vad.reset();
  // Equal decisions require reset to return all state that affects decisions to its starting
  // values.
  EXPECT_EQ(run(), first);
}

TEST(Detector, ExtremeSignalsAreJudgedWithoutOverflow) {
  // Full-scale noise, square waves, lone impulses and silence in turn: every 16-bit
  // wrap point of the arithmetic is reached (the sanitizer build checks the rest).
  VoiceActivityDetector vad = VoiceActivityDetector::new_with_model(kModel, kMode);
  std::uint32_t seed = 7;
  std::size_t speech = 0;
  for (int round = 0; round < 400; ++round) {
    // Sizes repeat every 3 rounds and contents every 4, so every 12 rounds pair each of the three
    // sizes with each of the four contents.
    std::vector<std::int16_t> frame(round % 3 == 0 ? 1440 : round % 3 == 1 ? 960 : 480);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      switch (round % 4) {
        case 0:
          // The upper 16 bits of the generator state give full-scale noise.
          frame[i] = static_cast<std::int16_t>(seed >> 16);
          break;
        case 1:
          // A square wave switching between the two int16 extremes every 7 samples.
          frame[i] = (i / 7) % 2 ? std::int16_t{32767} : std::int16_t{-32768};
          break;
        case 2:
          // A lone -32768 impulse every 97 samples, silence elsewhere.
          frame[i] = i % 97 == 0 ? std::int16_t{-32768} : std::int16_t{0};
          break;
        default:
          frame[i] = 0;
      }
    }
    const Prediction p = vad.predict_48khz(frame);
    ASSERT_TRUE(p.ok());
    speech += p.is_speech() ? 1 : 0;
  }
  // At least one speech decision shows these inputs are judged rather than always reported as
  // silence.
  EXPECT_GT(speech, 0u);
}

}  // namespace
}  // namespace murmeld
