// The detector's shortcut for settled digital silence against the plain path: the
// decisions of downsampling and judging every frame.

#include "speech/vad/resample.hpp"
#include "speech/vad/voice_activity_detector.hpp"
#include "tests/speech/vad/meeting_parameters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace murmeld {
namespace {

// kSilence leaves every sample at exactly zero. kFaint scales noise in [-0.5, 0.5) by 3, and
// truncation leaves only -1, 0 or 1.
enum class Kind { kSpeech, kNoise, kSilence, kFaint };

// Runs of frames of one kind, as a meeting's side holds them.
struct Run {
  Kind kind;
  std::size_t frames;
  // 1440 samples are 30 ms at 48 kHz. The short-frame runs use 480 and 960, which are 10 and 20
  // ms.
  std::size_t frame_size = 1440;
};

std::vector<std::vector<std::int16_t>> frames_of(const std::vector<Run>& runs, std::uint32_t seed) {
  std::vector<std::vector<std::int16_t>> frames;
  // at counts samples across every frame and run, so the tone's phase carries on from frame to
  // frame.
  std::size_t at = 0;
  for (const Run& run : runs) {
    for (std::size_t f = 0; f < run.frames; ++f) {
      std::vector<std::int16_t> frame(run.frame_size, 0);
      for (std::size_t i = 0; i < frame.size(); ++i, ++at) {
        // The generator advances on every sample, silence included, so the noise at a position
        // depends only on the seed and that position.
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 16) / 65536.0 - 0.5;
        const double t = static_cast<double>(at) / 48000.0;
        double v = 0.0;
        switch (run.kind) {
          case Kind::kSpeech:
            for (int h = 1; h <= 10; ++h) v += std::sin(2 * M_PI * 140.0 * h * t) / h;
            v = v * (0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t)) * 7000.0 + noise * 600.0;
            break;
          case Kind::kNoise:
            v = noise * 3000.0;
            break;
          case Kind::kFaint:
            v = noise * 3.0;
            break;
          case Kind::kSilence:
            break;
        }
        // The cast truncates toward zero.
        frame[i] = static_cast<std::int16_t>(v);
      }
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

// kSideA and kSideB each add up to 507 frames of 1440 samples. kShortFrames adds up to 250 frames
// of mixed sizes.
const std::vector<Run> kSideA{{Kind::kSilence, 30}, {Kind::kSpeech, 40}, {Kind::kSilence, 80}, {Kind::kNoise, 12},
                              {Kind::kSilence, 3},  {Kind::kSpeech, 5},  {Kind::kSilence, 60}, {Kind::kFaint, 20},
                              {Kind::kSilence, 50}, {Kind::kSpeech, 7},  {Kind::kSilence, 200}};
const std::vector<Run> kSideB{{Kind::kSpeech, 25},  {Kind::kSilence, 120}, {Kind::kSpeech, 60},  {Kind::kFaint, 4},
                              {Kind::kSilence, 90}, {Kind::kNoise, 30},    {Kind::kSilence, 178}};
const std::vector<Run> kShortFrames{{Kind::kSilence, 40, 480}, {Kind::kSpeech, 20, 480}, {Kind::kSilence, 60, 480},
                                    {Kind::kSilence, 30, 960}, {Kind::kSpeech, 10, 960}, {Kind::kSilence, 50, 1440},
                                    {Kind::kSilence, 40, 480}};

// What predict_48khz is defined as: every block downsampled, the 8 kHz frame judged.
class PlainDetector {
 public:
  Prediction predict(const std::vector<std::int16_t>& frame) {
    // Each 480-sample block becomes 80 samples at 8 kHz, so 1440 gives 240. Every frame size used
    // here is a multiple of 480, which fills low completely. state_ carries from frame to frame as
    // one stream.
    std::vector<std::int16_t> low(frame.size() / 6);
    for (std::size_t b = 0; b < frame.size() / resample::kInputBlock; ++b) {
      resample::resample_48khz_to_8khz(
          std::span(frame).subspan(b * resample::kInputBlock).first<resample::kInputBlock>(),
          std::span(low).subspan(b * resample::kOutputBlock).first<resample::kOutputBlock>(), state_, scratch_);
    }
    return vad_.predict_8khz(low);
  }

 private:
  VoiceActivityDetector vad_ = VoiceActivityDetector::new_with_model(kModel, kMode);
  resample::DownsamplerState state_{};
  std::array<std::int32_t, resample::kScratchSize> scratch_{};
};

// An error shows as its display text, so a failure on either path fails the comparison instead of
// reading as silence.
std::string describe(const Prediction& p) { return p.ok() ? (p.is_speech() ? "speech" : "-") : p.error().display(); }

TEST(DetectorSilence, SettledSilenceGivesThePlainDecisions) {
  // Fresh detectors for each list let every list start from reset.
  for (const auto* runs : {&kSideA, &kSideB, &kShortFrames}) {
    const auto frames = frames_of(*runs, 3);
    PlainDetector plain;
    VoiceActivityDetector vad = VoiceActivityDetector::new_with_model(kModel, kMode);
    std::size_t speech = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      // The plain answer is taken first, checked against, and counted.
      const Prediction expected = plain.predict(frames[f]);
      ASSERT_EQ(describe(vad.predict_48khz(frames[f])), describe(expected)) << "frame " << f;
      speech += expected.is_speech() ? 1 : 0;
    }
    EXPECT_GT(speech, 0u);  // the runs reach both answers
    EXPECT_LT(speech, frames.size());
  }
}

// Two detectors judged side by side, each on its own side's frames and at its own
// pace (one side now and then judged alone, frames of different sizes), against the
// plain form of each: the same answers frame by frame.
TEST(DetectorPair, GivesEachSideItsOwnDecisions) {
  const struct {
    const char* name;
    const std::vector<murmeld::Run>* first;
    const std::vector<murmeld::Run>* second;
  } cases[] = {{"two meeting sides", &kSideA, &kSideB},
               {"a side and itself", &kSideB, &kSideB},
               {"frames of other sizes", &kShortFrames, &kSideA}};
  for (const auto& c : cases) {
    const auto first = frames_of(*c.first, 3);
    // Seed 5 gives the second side different noise, so the same runs under two seeds still differ.
    const auto second = frames_of(*c.second, 5);
    PlainDetector plain_first, plain_second;
    VoiceActivityDetector vad_first = VoiceActivityDetector::new_with_model(kModel, kMode);
    VoiceActivityDetector vad_second = VoiceActivityDetector::new_with_model(kModel, kMode);
    std::size_t f = 0, g = 0, paired = 0;
    // pace uses the same generator constants as frames_of, so the order of paired and single steps
    // is the same on every run.
    std::uint32_t pace = 1;
    while (f < first.size() || g < second.size()) {
      pace = pace * 1664525u + 1013904223u;
      // The top four bits are all zero for one value in sixteen.
      const bool alone = (pace >> 28) == 0;  // one step in sixteen
      // The pair call is used only while both sides have frames left.
      if (f < first.size() && g < second.size() && !alone) {
        const auto [a, b] = VoiceActivityDetector::predict_48khz_pair(vad_first, first[f], vad_second, second[g]);
        ASSERT_EQ(describe(a), describe(plain_first.predict(first[f]))) << c.name << ": first side, frame " << f;
        ASSERT_EQ(describe(b), describe(plain_second.predict(second[g]))) << c.name << ": second side, frame " << g;
        ++f, ++g, ++paired;
      } else if (f < first.size() && (g == second.size() || (pace & 1) != 0)) {
        ASSERT_EQ(describe(vad_first.predict_48khz(first[f])), describe(plain_first.predict(first[f])))
            << c.name << ": first side alone, frame " << f;
        ++f;
      } else {
        ASSERT_EQ(describe(vad_second.predict_48khz(second[g])), describe(plain_second.predict(second[g])))
            << c.name << ": second side alone, frame " << g;
        ++g;
      }
    }
    // With one step in sixteen spent alone, more than half of the first side's frames must pass
    // through the pair call.
    EXPECT_GT(paired, first.size() / 2) << c.name;
  }
}

}  // namespace
}  // namespace murmeld
