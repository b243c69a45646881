// The denoiser model the build ships, driven as audio loading drives it (pieces of 512
// samples, 100 dB), on espeak-ng speech with white, pink and babble-like noise.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "common/wav_reader.hpp"
#include "speech/dsp/denoiser.hpp"
#include "tests/speech/dsp/denoiser_quality.hpp"

namespace {

using orvale::denoiser::AudioDenoiser;
using orvale::denoiser::kFrameSize;
using denoiser_quality::snr_db;

constexpr std::size_t kPiece = 512;
constexpr float kLimitDb = 100.0F;

std::vector<float> fixture(const std::string& name) {
  auto reader = common::wav::WavReader::open(VELMORA_FIXTURE_DIR "/denoiser_speech/" + name + ".wav");
  auto samples = reader ? reader->read_f32() : common::Result<std::vector<float>>(reader.failure());
  if (!samples) {
    ADD_FAILURE() << samples.error();
    return {};
  }
  return std::move(samples).value();
}

std::vector<float> denoise(std::span<const float> signal) {
  auto denoiser = AudioDenoiser::create(VELMORA_DENOISER_MODEL);
  if (!denoiser) {
    ADD_FAILURE() << denoiser.error();
    return {};
  }
  std::vector<float> out;
  for (std::size_t at = 0; at < signal.size(); at += kPiece) {
    auto cleaned = denoiser->process_buffer(signal.subspan(at, std::min(kPiece, signal.size() - at)), kLimitDb);
    if (!cleaned) {
      ADD_FAILURE() << cleaned.error();
      return {};
    }
    out.insert(out.end(), cleaned->begin(), cleaned->end());
  }
  return out;
}

std::vector<float> mix(std::span<const float> clean, std::span<const float> noise, double snr) {
  auto noisy = denoiser_quality::mix(clean, noise, snr);
  if (!noisy) ADD_FAILURE() << noisy.error();
  return noisy ? std::move(noisy).value() : std::vector<float>{};
}

TEST(ShippedDenoiser, RaisesTheSnrOfNoisySpeech) {
  struct Case {
    const char* noise;
    double input_snr;
    double least_gain;
  };
  // Broadband stationary noise is what a classical suppressor removes best; pink noise
  // shares the speech band and babble is speech itself, so less comes off.
  const Case cases[] = {
      {"white", 5.0, 6.0}, {"white", 0.0, 6.0}, {"white", 10.0, 5.0},
      {"pink", 5.0, 3.5},  {"pink", 0.0, 4.0},  {"babble", 5.0, 1.0},
  };
  const std::vector<float> clean = fixture("clean");
  for (const Case& c : cases) {
    const std::vector<float> noisy = mix(clean, fixture(c.noise), c.input_snr);
    const std::vector<float> out = denoise(noisy);
    ASSERT_EQ(out.size(), noisy.size() / kFrameSize * kFrameSize);
    const double before = snr_db(clean, noisy, 0);
    const double after = snr_db(clean, out, kFrameSize);
    EXPECT_NEAR(before, c.input_snr, 0.01) << c.noise;
    EXPECT_GE(after - before, c.least_gain) << c.noise << " at " << c.input_snr << " dB: " << before << " -> " << after;
  }
}

TEST(ShippedDenoiser, LeavesCleanSpeechWhole) {
  const std::vector<float> clean = fixture("clean");
  const std::vector<float> out = denoise(clean);
  EXPECT_GE(snr_db(clean, out, kFrameSize), 15.0);
}

TEST(ShippedDenoiser, DigitalSilenceStaysSilent) {
  // Silence alone, and silence after speech once the overlap tail has played out.
  const std::vector<float> silence(48'000, 0.0F);
  for (float s : denoise(silence)) ASSERT_EQ(s, 0.0F);

  std::vector<float> speech_then_silence = fixture("clean");
  speech_then_silence.insert(speech_then_silence.end(), silence.begin(), silence.end());
  const std::vector<float> out = denoise(speech_then_silence);
  const std::size_t silent_from = speech_then_silence.size() - silence.size() + 2 * kFrameSize;
  for (std::size_t i = silent_from; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0F) << "sample " << i;
}

TEST(ShippedDenoiser, SameOutputRunToRun) {
  const std::vector<float> noisy = mix(fixture("clean"), fixture("babble"), 5.0);
  const std::vector<float> first = denoise(noisy);
  const std::vector<float> second = denoise(noisy);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], second[i]) << "sample " << i;
}

TEST(ShippedDenoiser, NoAttenuationLimitPassesTheSpeechThrough) {
  // With a limit of 0 dB the gain never falls below 1: the input comes back one frame late.
  const std::vector<float> noisy = mix(fixture("clean"), fixture("white"), 5.0);
  auto denoiser = AudioDenoiser::create(VELMORA_DENOISER_MODEL);
  ASSERT_TRUE(denoiser.ok()) << denoiser.error();
  auto out = denoiser->process_buffer(noisy, 0.0F);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_GE(snr_db(noisy, *out, kFrameSize), 60.0);
}

}  // namespace
