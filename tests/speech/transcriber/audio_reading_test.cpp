/*
 * Exercises FileTranscriber::read_audio on WAV files written into a temporary folder. Mono float
 * at 16 kHz passes through unchanged, integer samples are scaled, and stereo is averaged to mono.
 * Other rates are resampled to 16 kHz. Three channels, 24-bit integers and a missing file each
 * give an error. Each read captures its log so the progress lines are compared too, and a last
 * case runs transcribe_audio_file end to end on a scripted TDT fixture model through a
 * TaskRuntime.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/wav_writer.hpp"
#include "speech/dsp/resampler.hpp"
#include "speech/transcriber/file_transcriber.hpp"
#include "tests/common/wav_bytes.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using orvale::parakeet::FileTranscriber;

const std::string kTdtFolder = std::string(VELMORA_FIXTURE_DIR) + "/tdt_models/tdt_scripted";

class AudioReading : public ::testing::Test {
 protected:
  test_support::TempFolder dir_{"audio_reading"};

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void; after a failed write the path is still returned and the read then fails.
  std::string float_file(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                         const std::vector<float>& samples) {
    const std::string path = (dir_ / name).string();
    auto writer = common::wav::FloatWavWriter::create(path, rate, channels);
    EXPECT_TRUE(writer.ok());
    EXPECT_TRUE(writer->write_samples(samples).ok());
    EXPECT_TRUE(writer->finalize().ok());
    return path;
  }
  // Samples are interleaved by channel, so for stereo each consecutive pair is one left and right
  // frame.
  std::string pcm16_file(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                         const std::vector<std::int16_t>& samples) {
    const std::string path = (dir_ / name).string();
    auto writer = common::wav::Pcm16WavWriter::create(path, rate, channels);
    EXPECT_TRUE(writer.ok());
    EXPECT_TRUE(writer->write_samples(samples).ok());
    EXPECT_TRUE(writer->finalize().ok());
    return path;
  }
  // A plain PCM file of 24-bit samples.
  std::string pcm24_file(const std::string& name, const std::vector<std::int32_t>& samples) {
    const std::string path = (dir_ / name).string();
    wav_test::write_file(path, wav_test::wav_file({.rate = 16000, .bits = 24}, wav_test::int_samples(samples, 3)));
    return path;
  }
};

struct Captured {
  common::Result<orvale::parakeet::LoadedAudio> audio;
  std::string out;
};

Captured read(const std::string& path) {
  // The capture covers only the read_audio call, so out holds just that call's log lines.
  test_support::LogCapture log;
  auto audio = FileTranscriber::read_audio(path);
  return {std::move(audio), log.out()};
}

TEST_F(AudioReading, MonoFloatAt16kIsTakenAsItIs) {
  const std::vector<float> samples = {0.5F, -0.25F, 1.0F, 0.0F, 0.125F};
  auto got = read(float_file("mono.wav", 16000, 1, samples));
  ASSERT_TRUE(got.audio.ok()) << got.audio.error();
  EXPECT_EQ(got.audio->samples, samples);
  EXPECT_EQ(got.audio->sample_rate, 16000U);
  EXPECT_EQ(got.out,
            "Audio file info:\n  Sample rate: 16000 Hz\n  Channels: 1\n  Bits per sample: 32\n  Sample format: Float\n"
            "Reading float samples...\nLoaded 5 samples from audio file\n");
}

TEST_F(AudioReading, IntegerSamplesScaleByTwoToMinus15AndStereoAverages) {
  auto got = read(pcm16_file("stereo.wav", 16000, 2, {-32768, 32767, 16384, 0, 100, -100}));
  ASSERT_TRUE(got.audio.ok()) << got.audio.error();
  // The pairs are averaged: (-32768, 32767) gives (-1 + 32767/32768) / 2, (16384, 0) gives 0.5 / 2
  // = 0.25, and (100, -100) cancels to 0. Six values make three mono samples.
  const std::vector<float> expected = {(-1.0F + 32767.0F / 32768.0F) * 0.5F, 0.25F, 0.0F};
  EXPECT_EQ(got.audio->samples, expected);
  EXPECT_EQ(got.out,
            "Audio file info:\n  Sample rate: 16000 Hz\n  Channels: 2\n  Bits per sample: 16\n  Sample format: Int\n"
            "Reading integer samples...\nConverting stereo to mono...\nLoaded 3 samples from audio file\n");
}

TEST_F(AudioReading, ThreeChannelsFailAfterReading) {
  auto got = read(float_file("three.wav", 16000, 3, std::vector<float>(9, 0.1F)));
  ASSERT_FALSE(got.audio.ok());
  EXPECT_EQ(got.audio.error(), "Audio with 3 channels is not supported");
  // The reading line in the log shows that three channels are refused only after the samples have
  // been read.
  EXPECT_NE(got.out.find("Reading float samples...\n"), std::string::npos);
}

TEST_F(AudioReading, WideIntegerSamplesFailWithReaderError) {
  auto got = read(pcm24_file("wide.wav", {1, 2, 3}));
  ASSERT_FALSE(got.audio.ok());
  // Only a non-empty message is required; its wording is left open.
  EXPECT_FALSE(got.audio.error().empty());
  EXPECT_NE(got.out.find("Reading integer samples...\n"), std::string::npos);
}

TEST_F(AudioReading, MissingFileGivesReaderError) {
  auto got = read((dir_ / "none.wav").string());
  ASSERT_FALSE(got.audio.ok());
  // Only requires that the message names the missing file.
  EXPECT_NE(got.audio.error().find("none.wav"), std::string::npos);
}

TEST_F(AudioReading, OtherRatesAreResampledWithoutFlush) {
  std::vector<float> samples(48000 + 300);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5F * std::sin(0.01F * static_cast<float>(i));
  auto got = read(float_file("48k.wav", 48000, 1, samples));
  ASSERT_TRUE(got.audio.ok()) << got.audio.error();
  auto direct = orvale::resampler::Resampler::new_with_rates(48000, 16000, 512);
  ASSERT_TRUE(direct.ok());
  // The expected output is a fresh resampler's process() alone, so read_audio must not append
  // anything beyond that call's output.
  EXPECT_EQ(got.audio->samples, direct->process(samples));
  // A full 3:1 conversion of 48300 samples would give 16100, and the result must stay below that.
  EXPECT_LT(got.audio->samples.size(), 16100U);
  EXPECT_NE(got.out.find("Resampling from 48000 Hz to 16000 Hz (model requirement)...\nLoaded "), std::string::npos);
}

TEST_F(AudioReading, TranscribesFileThroughTheRuntime) {
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3F * std::sin(0.05F * static_cast<float>(i));
  const std::string path = float_file("speech.wav", 16000, 1, samples);
  common::TaskRuntime runtime(1, 1);
  test_support::LogCapture log;
  // The scripted fixture model is expected to turn one second of a sine tone into "Hello, world."
  // as a single token starting at 0.
  auto result = orvale::parakeet::transcribe_audio_file(kTdtFolder, path, runtime);
  const std::string out = log.out();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text, "Hello, world.");
  ASSERT_EQ(result->tokens.size(), 1U);
  EXPECT_EQ(result->tokens[0].start, 0.0F);
  // 33 is the length of the detection line, so only the start of the log is compared.
  EXPECT_EQ(out.substr(0, 33), "Detected TDT model (multilingual)");
  runtime.shutdown();
}

}  // namespace
