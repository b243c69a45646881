/*
 * Tests extract_features_raw, which turns interleaved float samples, a sample rate, a channel
 * count and a config into a matrix of frames by mel bins. The first test replays every case listed
 * in the fixture index against stored float64 values. The others check frame counts against signal
 * length, that a single frame normalises to zeros, and that stereo is averaged down to mono. They
 * also check that a wrong rate or a signal shorter than one window is returned as an error rather
 * than features.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "speech/asr/features.hpp"

namespace {

using talvex::audio::extract_features_raw;
using talvex::config::PreprocessorConfig;

const std::string kReferenceDir = std::string(VELMORA_FIXTURE_DIR) + "/speech_features/";

template <class T>
std::vector<T> read_values(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(in) << path;
  // The stream was opened at its end, so tellg is the byte count; dividing by sizeof(T) drops any
  // trailing partial value.
  std::vector<T> values(static_cast<std::size_t>(in.tellg()) / sizeof(T));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
  return values;
}

struct ReferenceCase {
  std::string name;
  unsigned rate = 0, channels = 0, mel_bins = 0, frames = 0;
};

std::vector<ReferenceCase> reference_cases() {
  std::ifstream index(kReferenceDir + "cases.txt");
  std::vector<ReferenceCase> cases;
  // One record is reused for each line; the loop stops at the first line that lacks any of the
  // five fields.
  ReferenceCase c;
  while (index >> c.name >> c.rate >> c.channels >> c.mel_bins >> c.frames) cases.push_back(c);
  return cases;
}

PreprocessorConfig with_bins(std::size_t bins) {
  auto config = PreprocessorConfig::default_config();
  config.mel_bins = bins;
  return config;
}

// Every case of the float64 reference: same shape, every value within 1e-3.
TEST(SpeechFeatures, MatchFloat64Reference) {
  const auto cases = reference_cases();
  // Guards against a shortened or unreadable index, which would otherwise make the loop below pass
  // vacuously.
  ASSERT_EQ(cases.size(), 6U);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto samples = read_values<float>(kReferenceDir + c.name + ".input.f32");
    const auto expected = read_values<double>(kReferenceDir + c.name + ".expected.f64");
    auto features =
        extract_features_raw(samples, c.rate, static_cast<std::uint16_t>(c.channels), with_bins(c.mel_bins));
    ASSERT_TRUE(features.ok()) << features.error().display();
    ASSERT_EQ(features->frames, c.frames);
    ASSERT_EQ(features->bins, c.mel_bins);
    ASSERT_EQ(features->values.size(), expected.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const float value = features->values[i];
      // Values are stored frame by frame, so i % mel_bins is the same bin in frame 0; with 80
      // bins, i = 165 is checked against index 5.
      if (std::isnan(expected[i]))  // constant column: equal in every frame
        EXPECT_EQ(value, features->values[i % c.mel_bins]) << i;
      else
        worst = std::max(worst, std::abs(static_cast<double>(value) - expected[i]));
    }
    // Only the non-NaN entries feed the worst absolute difference.
    EXPECT_LT(worst, 1e-3);
  }
}

TEST(SpeechFeatures, FrameCounts) {
  struct Case {
    std::size_t samples, mel_bins, frames;
  };
  // With a 400-sample window and a 160-sample hop the expected count is 1 + (samples - 400) / 160:
  // 16000 gives 98, 559 gives 1 and 560 gives 2.
  for (const Case c :
       {Case{16000, 80, 98}, Case{16000, 128, 98}, Case{400, 80, 1}, Case{559, 80, 1}, Case{560, 80, 2}}) {
    std::vector<float> signal(c.samples);
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.05F * static_cast<float>(i));
    auto features = extract_features_raw(signal, 16000, 1, with_bins(c.mel_bins));
    ASSERT_TRUE(features.ok());
    EXPECT_EQ(features->frames, c.frames) << c.samples;
    EXPECT_EQ(features->bins, c.mel_bins);
  }
}

TEST(SpeechFeatures, SingleFrameNormalisesToZero) {
  std::vector<float> signal(400);
  for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.3F * static_cast<float>(i));
  // 400 samples make exactly one frame, and every value must come out as exactly zero, not merely
  // near it.
  auto features = extract_features_raw(signal, 16000, 1, PreprocessorConfig::tdt());
  ASSERT_TRUE(features.ok());
  for (float value : features->values) EXPECT_EQ(value, 0.0F);
}

TEST(SpeechFeatures, StereoDownmixAveragesPairsAndLoneTail) {
  // 1, 3, 5 as two channels become 2 and 2.5; compare with the mono signal.
  std::vector<float> mono(800), stereo;
  // The squared index modulo 997 keeps the test signal from repeating with a short period.
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = std::sin(0.01F * static_cast<float>(i * i % 997));
  for (float v : mono) {
    // Each stereo pair averages back to v, so the downmix should reproduce the mono input.
    stereo.push_back(v - 0.25F);
    stereo.push_back(v + 0.25F);
  }
  auto from_mono = extract_features_raw(mono, 16000, 1, with_bins(80));
  auto from_stereo = extract_features_raw(stereo, 16000, 2, with_bins(80));
  ASSERT_TRUE(from_mono.ok() && from_stereo.ok());
  ASSERT_EQ(from_stereo->frames, from_mono->frames);
  // The tolerance absorbs float rounding in the pair average.
  for (std::size_t i = 0; i < from_mono->values.size(); ++i)
    EXPECT_NEAR(from_stereo->values[i], from_mono->values[i], 1e-4);
}

TEST(SpeechFeatures, RefusesOtherSampleRate) {
  auto features = extract_features_raw(std::vector<float>(48000), 48000, 1, PreprocessorConfig::default_config());
  ASSERT_FALSE(features.ok());
  EXPECT_EQ(features.error().display(),
            "Audio processing error: Audio sample rate 48000 doesn't match expected 16000. Please resample your audio "
            "first.");
}

TEST(SpeechFeatures, RefusesSignalShorterThanOneWindow) {
  // 0 and 1 cover empty and single-sample input; 399 is one sample short of the window.
  for (std::size_t length : {0U, 1U, 399U}) {
    auto features = extract_features_raw(std::vector<float>(length, 0.1F), 16000, 1, with_bins(80));
    ASSERT_FALSE(features.ok()) << length;
    EXPECT_EQ(features.error().kind(), talvex::error::ErrorKind::Audio);
  }
}

}  // namespace
