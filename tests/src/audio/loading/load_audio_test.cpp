/*
 * Checks load_audio_file end to end. Each test writes WAV files of chosen formats into its own
 * directory, loads them, and compares the returned mono float samples, the lines printed to stdout
 * and stderr, and the error texts. encode turns -1..1 samples into file bytes, wav_file puts a
 * header around them, and the fixture's write overloads store the result on disk. tone and
 * interleave build the signals. The tests expect the loader to average channels per frame, scale
 * the peak to 0.707 and resample to 48 kHz. They also expect it to run a denoiser model only when
 * the model path exists.
 */
#include "src/audio/load_audio.hpp"
#include "tests/common/wav_bytes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using velmora_lib::audio::load_audio_file;

// A denoiser fixture the loader can run; the denoiser tests below rely on its output rule.
const std::string kModel = VELMORA_FIXTURE_DIR "/denoiser/denoiser.onnx";
// A path with no file behind it. Passing it makes the loader print "Denoiser model not found,
// skipping denoising" and return the normalised signal.
const std::string kNoModel = VELMORA_FIXTURE_DIR "/denoiser/absent.onnx";

// The format codes written into the header: integer PCM, IEEE float, and the extensible form that
// carries the real sub-format.
enum Tag : uint16_t { kPcm = 1, kFloat = 3, kExtensible = 0xFFFE };

// Defaults to 32-bit float, mono, 48 kHz. The tests brace-initialise it in member order: tag,
// bits, channels, rate.
struct WavSpec {
  Tag tag = kFloat;
  uint16_t bits = 32;
  uint16_t channels = 1;
  uint32_t rate = 48000;
};

// A WAV file of the given format around raw little-endian sample bytes; the
// extensible header names no speaker positions and the float sub-format.
wav_test::Bytes wav_file(const WavSpec& spec, const wav_test::Bytes& data) {
  return wav_test::wav_file(
      {.tag = spec.tag, .channels = spec.channels, .rate = spec.rate, .bits = spec.bits, .valid_bits = spec.bits,
       .sub_format = 3, .channel_mask = 0},
      data);
}

// Encodes samples in -1..1 (interleaved) in the file's format.
wav_test::Bytes encode(const WavSpec& spec, const std::vector<double>& samples) {
  if (spec.tag == kPcm) {
    // PCM scales by full - 1 so that 1.0 lands on the largest positive code. At 16 bits, full is
    // 32768, so 1.0 becomes 32767 and -32768/32767 becomes -32768. The 128 offset turns 8-bit
    // values into the unsigned range.
    const double full = std::ldexp(1.0, spec.bits - 1);
    std::vector<int32_t> values;
    for (double x : samples) values.push_back(int32_t(std::llround(x * (full - 1))) + (spec.bits == 8 ? 128 : 0));
    return wav_test::int_samples(values, spec.bits / 8U);  // 8-bit samples are unsigned on disk
  }
  // Float formats copy the in-memory bytes of each value. At 64 bits that is the double itself;
  // otherwise it is the value narrowed to float. bits / 8 bytes are taken from it.
  wav_test::Bytes data;
  for (double x : samples) {
    const float f = float(x);
    const auto* bytes = spec.bits == 64 ? reinterpret_cast<const unsigned char*>(&x)
                                        : reinterpret_cast<const unsigned char*>(&f);
    data.insert(data.end(), bytes, bytes + spec.bits / 8);
  }
  return data;
}

// Every test gets a directory named after itself under the build directory, so tests never see
// each other's files. Writing the same name twice within one test replaces the earlier file.
class LoadAudio : public ::testing::Test {
 protected:
  fs::path dir_ = fs::path(VELMORA_BINARY_DIR) / "audio_loading_test_files" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();

  // create_directories succeeds when the directory is already there, so reruns reuse it.
  void SetUp() override { fs::create_directories(dir_); }

  // Each write overload returns the full path, so a call can be passed straight to
  // load_audio_file.
  std::string write(const std::string& name, const wav_test::Bytes& bytes) {
    const auto path = (dir_ / name).string();
    wav_test::write_file(path, bytes);
    return path;
  }
  std::string write(const std::string& name, std::string_view text) { return write(name, wav_test::Bytes(text.begin(), text.end())); }
  std::string write(const std::string& name, const WavSpec& spec, const std::vector<double>& samples) {
    return write(name, wav_file(spec, encode(spec, samples)));
  }
};

// A 440 Hz sine with n samples, timed against a 48 kHz clock whatever rate the file declares.
std::vector<double> tone(std::size_t n, double peak, double phase = 0.0) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = peak * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 48000.0 + phase);
  return v;
}

// Produces frame-major order: sample i of every channel, then sample i + 1. Every channel must
// hold at least as many samples as the first.
std::vector<double> interleave(const std::vector<std::vector<double>>& channels) {
  std::vector<double> out;
  for (std::size_t i = 0; i < channels[0].size(); ++i) {
    for (const auto& c : channels) out.push_back(c[i]);
  }
  return out;
}

// Returns 0 for an empty vector.
float largest_magnitude(const std::vector<float>& v) {
  float p = 0.0F;
  for (float x : v) p = std::max(p, std::abs(x));
  return p;
}

TEST_F(LoadAudio, EveryFormatComesOutAsTheSameNormalisedSound) {
  // A peak of 0.5 is scaled by 0.707 / 0.5. The reference is therefore the tone at peak 0.707, and
  // every format must load to it.
  const auto sound = tone(4800, 0.5);
  std::vector<float> reference(sound.size());
  for (std::size_t i = 0; i < sound.size(); ++i) reference[i] = float(sound[i] * 0.707 / 0.5);

  struct Case {
    const char* name;
    WavSpec spec;
    std::vector<double> samples;
    double tolerance;
  };
  // Tolerances follow each format's quantisation step times the gain of about 1.414. pcm8 is off
  // by up to 1/127 of full scale. pcm16 steps are 1/32767, about 3e-5 before the gain. The
  // multichannel cases repeat one signal, so their per-frame average is that signal again.
  const Case cases[] = {
      {"float32", {kFloat, 32, 1, 48000}, sound, 1e-6},
      {"float64", {kFloat, 64, 1, 48000}, sound, 1e-6},
      {"extensible float", {kExtensible, 32, 1, 48000}, sound, 1e-6},
      {"pcm8", {kPcm, 8, 1, 48000}, sound, 0.707 / 0.5 / 127.0},
      {"pcm16", {kPcm, 16, 1, 48000}, sound, 1e-4},
      {"pcm24", {kPcm, 24, 1, 48000}, sound, 1e-6},
      {"pcm32", {kPcm, 32, 1, 48000}, sound, 1e-6},
      {"stereo", {kFloat, 32, 2, 48000}, interleave({sound, sound}), 1e-6},
      {"three channels", {kFloat, 32, 3, 48000}, interleave({sound, sound, sound}), 1e-6},
      {"six channels pcm24", {kPcm, 24, 6, 48000}, interleave({sound, sound, sound, sound, sound, sound}), 1e-6},
  };
  for (const Case& c : cases) {
    auto loaded = load_audio_file(write(std::string(c.name) + ".wav", c.spec, c.samples), kNoModel);
    ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
    ASSERT_EQ(loaded->size(), reference.size()) << c.name;
    EXPECT_NEAR(largest_magnitude(*loaded), 0.707F, 1e-6F) << c.name;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      ASSERT_NEAR((*loaded)[i], reference[i], c.tolerance) << c.name << " sample " << i;
    }
  }
}

TEST_F(LoadAudio, ChannelsAreAveragedFrameByFrame) {
  // Four channels of different levels: the mean of each frame, not the channels in a row.
  const std::vector<double> frames{0.4, 0.2, 0.0, -0.2, /**/ -0.4, 0.0, 0.0, 0.0};
  // Frame means: (0.4 + 0.2 + 0.0 - 0.2) / 4 = 0.1 and -0.4 / 4 = -0.1. A peak of 0.1 is
  // normalised to 0.707, so the frames come out as ±0.707.
  auto loaded = load_audio_file(write("quad.wav", {kFloat, 32, 4, 48000}, frames), kNoModel);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->size(), 2U);
  EXPECT_NEAR((*loaded)[0], 0.707F, 1e-6F);
  EXPECT_NEAR((*loaded)[1], -0.707F, 1e-6F);
}

TEST_F(LoadAudio, NormalisationLinesAndGain) {
  struct Case {
    const char* name;
    WavSpec spec;
    std::vector<double> samples;
    std::vector<float> expected;
    const char* line;
  };
  const float gain_half = 0.707F / 0.5F;
  // 32767 reads as 1.0 and -32768 as -32768/32767, about -1.00003. That makes the peak
  // 32768/32767, which prints as 1.0000, and the gain 0.707 divided by that peak.
  const float gain_16 = 0.707F / (32768.0F / 32767.0F);
  // Each case must print exactly three lines: the format header, the normalisation line below, and
  // the line saying the denoiser was skipped.
  const Case cases[] = {
      {"peak 0.5",
       {kFloat, 32, 1, 48000},
       {0.5, -0.25, 0.0},
       {0.5F * gain_half, -0.25F * gain_half, 0.0F},
       "  Normalizing audio: peak 0.5000 -> 0.7070 (gain: 1.41x)\n"},
      {"silent",
       {kFloat, 32, 1, 48000},
       {0.00005, -0.00002},
       {0.00005F, -0.00002F},
       "  Audio is silent, skipping normalization\n"},
      // 32767 reads as exactly 1.0, -32768 as slightly below -1.0 (then limited to -1).
      {"pcm16 extremes",
       {kPcm, 16, 1, 48000},
       {1.0, -32768.0 / 32767.0},
       {gain_16, -0.707F},
       "  Normalizing audio: peak 1.0000 -> 0.7070 (gain: 0.71x)\n"},
      // 24-bit samples at full scale: a quiet file stays at its true level, not 2^-8 of it.
      {"pcm24 quiet",
       {kPcm, 24, 1, 48000},
       {0.00005, -0.00005},
       {std::ldexp(419.0F, -23), std::ldexp(-419.0F, -23)},
       "  Audio is silent, skipping normalization\n"},
      {"non-finite zeroed",
       {kFloat, 32, 1, 48000},
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 0.5},
       {0.0F, 0.0F, 0.0F, 0.707F},
       "  Normalizing audio: peak 0.5000 -> 0.7070 (gain: 1.41x)\n"},
  };
  for (const Case& c : cases) {
    // Every case reuses file.wav; it is loaded before the next case overwrites it.
    const auto path = write("file.wav", c.spec, c.samples);
    ::testing::internal::CaptureStdout();
    auto loaded = load_audio_file(path, kNoModel);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
    // The header line is rebuilt from the case because only the bit depth differs between cases.
    const std::string header = "  Sample rate: 48000Hz, Channels: 1, Bits: " + std::to_string(c.spec.bits) + "\n";
    EXPECT_EQ(out, header + c.line + "  Denoiser model not found, skipping denoising\n") << c.name;
    ASSERT_EQ(loaded->size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_FLOAT_EQ((*loaded)[i], c.expected[i]) << c.name << " sample " << i;
    }
  }
}

TEST_F(LoadAudio, OtherRatesAreResampledToWorkingRate) {
  struct Case {
    uint32_t rate;
    std::size_t input, output;
  };
  // Each case lists the declared rate, the samples written and the samples expected back. The
  // expected counts are slightly below input × 48000 / rate: 44100 gives 47840 and 16000 gives
  // 47616. 300 samples at 8 kHz give nothing at all.
  for (const Case& c :
       {Case{44100, 44100, 47840}, Case{16000, 16000, 47616}, Case{48000, 1000, 1000}, Case{8000, 300, 0}}) {
    const auto path = write("rate.wav", {kPcm, 16, 1, c.rate}, tone(c.input, 0.5));
    ::testing::internal::CaptureStdout();
    auto loaded = load_audio_file(path, kNoModel);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->size(), c.output) << c.rate;
    const std::string line = "  Resampling from " + std::to_string(c.rate) + "Hz to 48kHz...\n";
    // The resampling line must appear exactly when the file's rate is not 48000.
    EXPECT_EQ(out.find(line) != std::string::npos, c.rate != 48000) << out;
  }
}

TEST_F(LoadAudio, DenoiserCleansWholeFrames) {
  const auto path = write("speech.wav", {kFloat, 32, 1, 48000}, tone(1000, 0.5));
  ::testing::internal::CaptureStdout();
  auto loaded = load_audio_file(path, kModel);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_THAT(out, HasSubstr("  Applying denoiser...\n  Denoising complete\n"));
  auto plain = load_audio_file(path, kNoModel);
  // 1000 input samples give 960, which is two whole frames of 480. The 40 samples left over are
  // dropped.
  ASSERT_EQ(loaded->size(), 960U);
  // The stand-in model returns 0.5 x + frame index + limit / 1024.
  for (std::size_t i = 0; i < loaded->size(); ++i) {
    // i / 480 is the index of the frame that sample i falls in.
    ASSERT_NEAR((*loaded)[i], 0.5F * (*plain)[i] + float(i / 480) + 100.0F / 1024.0F, 1e-5F) << i;
  }

  // An empty file still goes through the denoiser and prints its lines. It reports silence first
  // because its peak is 0.
  const auto empty = write("empty.wav", {kFloat, 32, 1, 48000}, {});
  ::testing::internal::CaptureStdout();
  auto nothing = load_audio_file(empty, kModel);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "  Sample rate: 48000Hz, Channels: 1, Bits: 32\n  Audio is silent, skipping normalization\n"
            "  Applying denoiser...\n  Denoising complete\n");
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());
}

TEST_F(LoadAudio, DenoiserTroubleFallsBackToTheNormalisedSignal) {
  const auto path = write("speech.wav", {kFloat, 32, 1, 48000}, tone(2000, 0.5));
  auto plain = load_audio_file(path, kNoModel);
  ASSERT_TRUE(plain.ok());
  struct Case {
    std::string model;
    const char* line;
  };
  // A file that is not a model fails at load time and prints ", skipping". The two fixtures load
  // but fail while running and print ", using original audio". In all three cases the samples must
  // equal the load without a model.
  const Case cases[] = {
      {write("not_a_model.onnx", "garbage"), "  Failed to load denoiser: "},
      {VELMORA_FIXTURE_DIR "/denoiser/growing_states.onnx", "  Denoiser error: "},
      {VELMORA_FIXTURE_DIR "/denoiser/no_new_states.onnx", "  Denoiser error: "},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    auto loaded = load_audio_file(path, c.model);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.ok()) << c.model;
    EXPECT_EQ(*loaded, *plain) << c.model;
    EXPECT_THAT(err, HasSubstr(c.line)) << c.model;
    // Character 2 of the expected prefix is 'F' for "  Failed" and 'D' for "  Denoiser"; it picks
    // which ending the message must have.
    EXPECT_THAT(err, HasSubstr(std::string_view(c.line)[2] == 'F' ? ", skipping\n" : ", using original audio\n"));
  }
}

TEST_F(LoadAudio, SamplesNearTheFloatLimitLoadAsTheSameSound) {
  const double kLimit = std::numeric_limits<float>::max();
  struct Case {
    double peak;
    uint16_t channels;
    uint32_t rate;
  };
  // Peaks of 3e38 and the largest float are tried in mono and stereo, at 44.1 kHz (resampled) and
  // 48 kHz. Channel averaging and resampling must not overflow to infinity, and normalisation must
  // bring the result to the same sound as the 0.5-peak file.
  for (const Case& c :
       {Case{3e38, 1, 44100}, Case{3e38, 2, 44100}, Case{3e38, 2, 48000}, Case{3e38, 1, 48000}, Case{kLimit, 1, 44100},
        Case{kLimit, 2, 44100}, Case{kLimit, 2, 48000}, Case{kLimit, 1, 48000}}) {
    const std::string what = std::to_string(c.peak) + " peak, " + std::to_string(c.channels) + " channels, " +
                             std::to_string(c.rate) + " Hz";
    // Both loads write loud.wav, one after the other; each file is read before it is replaced.
    auto file_of = [&](double peak) {
      const auto sound = tone(4410, peak);
      return write("loud.wav", {kFloat, 32, c.channels, c.rate}, c.channels == 1 ? sound : interleave({sound, sound}));
    };
    ::testing::internal::CaptureStdout();
    auto quiet = load_audio_file(file_of(0.5), kNoModel);
    auto loud = load_audio_file(file_of(c.peak), kNoModel);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(quiet.ok() && loud.ok()) << what;
    EXPECT_THAT(out, ::testing::Not(HasSubstr("silent"))) << what;
    ASSERT_EQ(loud->size(), quiet->size()) << what;
    for (std::size_t i = 0; i < loud->size(); ++i) {
      ASSERT_TRUE(std::isfinite((*loud)[i])) << what << " sample " << i;
      ASSERT_NEAR((*loud)[i], (*quiet)[i], 1e-5) << what << " sample " << i;
    }
  }
}

TEST_F(LoadAudio, BadFilesAreRefusedWithTheStatedError) {
  // 100 float samples of 4 bytes each, 400 bytes of data, behind a valid header.
  const wav_test::Bytes good = wav_file({kFloat, 32, 1, 48000}, encode({kFloat, 32, 1, 48000}, tone(100, 0.5)));
  wav_test::Bytes zero_rate = good;
  // Offset 24 is where the canonical header keeps the sample rate. The error text expected for
  // this case confirms the loader reads zero there.
  std::memset(zero_rate.data() + 24, 0, 4);
  struct Case {
    const char* name;
    std::string path;
    const char* message;
  };
  // Each case must fail, and its error must begin with the given text. Accepted rates run from
  // 1000 to 768000 Hz.
  const Case cases[] = {
      {"missing", (dir_ / "absent.wav").string(), "Failed to open audio file: cannot open "},
      {"garbage", write("garbage.wav", "this is not a wav file at all, just text"), "Failed to open audio file: "},
      {"empty file", write("empty.wav", ""), "Failed to open audio file: "},
      {"truncated header", write("short.wav", wav_test::Bytes(good.begin(), good.begin() + 30)), "Failed to open audio file: "},
      {"zero rate", write("zero_rate.wav", zero_rate), "Failed to open audio file: sample rate is 0"},
      {"rate too low", write("low.wav", {kFloat, 32, 1, 999}, tone(100, 0.5)),
       "Failed to open audio file: sample rate 999Hz is outside 1000-768000Hz"},
      {"rate too high", write("high.wav", {kFloat, 32, 1, 4000000}, tone(100, 0.5)),
       "Failed to open audio file: sample rate 4000000Hz is outside 1000-768000Hz"},
  };
  for (const Case& c : cases) {
    auto loaded = load_audio_file(c.path, kNoModel);
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_THAT(loaded.error(), StartsWith(c.message)) << c.name;
  }
  // A file cut inside its samples keeps the whole frames before the cut.
  auto cut = load_audio_file(write("cut.wav", wav_test::Bytes(good.begin(), good.end() - 6)), kNoModel);
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(cut->size(), 98U);
}

}  // namespace

namespace {

TEST(LoadAudioFromSox, EveryFormatGivesTheSameNormalisedTone) {
  const std::string dir = VELMORA_FIXTURE_DIR "/audio_loading/";
  // The sox-made fixtures exist only when sox was found at configure time; without them the test
  // is skipped.
  if (!fs::exists(dir + "tone_f32.wav")) GTEST_SKIP() << "sox was not found when the build was configured";
  auto reference = load_audio_file(dir + "tone_f32.wav", kNoModel);
  ASSERT_TRUE(reference.ok()) << reference.error();
  // 12000 samples at 48 kHz, a quarter of a second.
  ASSERT_EQ(reference->size(), 12000U);
  EXPECT_NEAR(largest_magnitude(*reference), 0.707F, 1e-6F);

  struct Case {
    const char* file;
    double tolerance;  // quantisation of the format, after the gain of 1.414
  };
  for (const Case& c :
       {Case{"tone_s24.wav", 1e-6}, Case{"tone_u8.wav", 1.414 / 128.0}, Case{"tone_f32_4ch.wav", 1e-6}}) {
    auto loaded = load_audio_file(dir + c.file, kNoModel);
    ASSERT_TRUE(loaded.ok()) << c.file << ": " << loaded.error();
    ASSERT_EQ(loaded->size(), reference->size()) << c.file;
    EXPECT_NEAR(largest_magnitude(*loaded), 0.707F, 1e-6F) << c.file;
    for (std::size_t i = 0; i < loaded->size(); ++i) {
      ASSERT_NEAR((*loaded)[i], (*reference)[i], c.tolerance) << c.file << " sample " << i;
    }
  }

  // 44.1 kHz stereo: 11,025 frames, of which 21 whole chunks of 512 are resampled.
  auto resampled = load_audio_file(dir + "tone_s16_44k_stereo.wav", kNoModel);
  ASSERT_TRUE(resampled.ok()) << resampled.error();
  // The 512-frame chunks cover 21 × 512 = 10752 frames. Those become about 11703 samples at 48
  // kHz, and the expected count is allowed 160 either way.
  EXPECT_NEAR(double(resampled->size()), 10752.0 * 48000.0 / 44100.0, 160.0);
  EXPECT_NEAR(largest_magnitude(*resampled), 0.707F, 1e-6F);
}

}  // namespace
