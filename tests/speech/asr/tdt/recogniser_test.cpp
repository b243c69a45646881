/*
 * Tests ParakeetTDT end to end on fixture model folders: from_pretrained loads a folder, and
 * transcribe_samples returns timed pieces and text. Four folders differing in file names, encoder
 * files or missing duration scores must give the same output in token, word and sentence modes.
 * Load failures are checked in order: not a directory, no vocab, a vocab that fails to parse, no
 * encoder, no joint, an unloadable joint. Wrong-shaped outputs surface during transcription as
 * Model or Ort errors, and repeat on a second call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "speech/asr/tdt/recogniser.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using talvex::decoder::TimedToken;
using talvex::parakeet_tdt::ParakeetTDT;
using talvex::timestamps::TimestampMode;

const std::string kModels = std::string(VELMORA_FIXTURE_DIR) + "/tdt_models/";

// One second of a tone: 98 feature frames, 13 encoder frames.
std::vector<float> one_second() {
  // 16000 samples at 16 kHz; 98 feature frames give 13 encoder frames, 98 / 8 rounded up.
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3F * std::sin(0.07F * static_cast<float>(i));
  return samples;
}

// An encoder frame spans 8 hops of 160 samples, so frames(3) is 0.24 s and frames(4) is 0.32 s.
float frames(int n) { return static_cast<float>(n * 160 * 8) / 16000.0F; }

TEST(ParakeetTdt, ScriptedFolderInEveryMode) {
  // Without duration scores every duration is 0; the script's jumps land on
  // blank frames, so the pieces stay the same.
  for (const char* name : {"tdt_scripted", "tdt_alternative_names", "tdt_both_encoders", "tdt_joint_no_durations"}) {
    SCOPED_TRACE(name);
    auto model = ParakeetTDT::from_pretrained(kModels + name);
    ASSERT_TRUE(model.ok()) << model.error().display();

    auto tokens = model->transcribe_samples(one_second(), 16000, 1);
    ASSERT_TRUE(tokens.ok()) << tokens.error().display();
    // " Hello" and "," share frame 0, so " Hello" ends where it starts; each piece ends at the
    // next one's start, and the last adds one 0.01 s hop.
    const std::vector<TimedToken> expected_tokens = {{" Hello", 0.0F, 0.0F},
                                                     {",", 0.0F, frames(3)},
                                                     {" world", frames(3), frames(4)},
                                                     {".", frames(4), frames(4) + 0.01F}};
    EXPECT_EQ(tokens->tokens, expected_tokens);
    // In token mode the pieces are joined with a space between each, leading blanks included.
    EXPECT_EQ(tokens->text, " Hello ,  world .");

    auto words = model->transcribe_samples(one_second(), 16000, 1, TimestampMode::Words);
    ASSERT_TRUE(words.ok());
    EXPECT_EQ(words->text, "Hello , world .");

    auto sentences = model->transcribe_samples(one_second(), 16000, 1, TimestampMode::Sentences);
    ASSERT_TRUE(sentences.ok());
    // Sentence mode merges everything into one piece spanning the first start to the last end.
    EXPECT_EQ(sentences->tokens, (std::vector<TimedToken>{{"Hello, world.", 0.0F, frames(4) + 0.01F}}));
    EXPECT_EQ(sentences->text, "Hello, world.");
  }
}

TEST(ParakeetTdt, LoadErrors) {
  struct Case {
    std::string path;
    std::string error;
  };
  // Each path stops at a different check: a file, then a missing folder, then a folder without
  // vocab.txt, then a vocab whose ids fail to parse.
  const Case cases[] = {
      {kModels + "tdt_scripted/encoder-model.onnx",
       "Config error: TDT model path must be a directory: " + kModels + "tdt_scripted/encoder-model.onnx"},
      {kModels + "missing", "Config error: TDT model path must be a directory: " + kModels + "missing"},
      {kModels + "tdt_no_vocab", "Config error: vocab.txt not found in " + kModels + "tdt_no_vocab"},
      {kModels + "tdt_bad_vocab", "Config error: Invalid token ID in vocab: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto model = ParakeetTDT::from_pretrained(c.path);
    ASSERT_FALSE(model.ok()) << c.path;
    EXPECT_EQ(model.error().display(), c.error);
  }
}

TEST(ParakeetTdt, MissingModelFiles) {
  const test_support::TempFolder models("tdt_missing_models");
  // The braced write below closes vocab.txt before loading, and its single valid entry moves
  // loading on to the model files.
  const auto& folder = models.path();
  { std::ofstream(folder / "vocab.txt") << "a 0\n"; }
  auto no_encoder = ParakeetTDT::from_pretrained(folder);
  ASSERT_FALSE(no_encoder.ok());
  EXPECT_EQ(no_encoder.error().display(), "Config error: No encoder model found in " + folder.string());

  // The copied encoder under the name encoder.onnx satisfies the encoder check, so the next
  // failure is the joint.
  std::filesystem::copy_file(kModels + "tdt_scripted/encoder-model.onnx", folder / "encoder.onnx");
  auto no_joint = ParakeetTDT::from_pretrained(folder);
  ASSERT_FALSE(no_joint.ok());
  EXPECT_EQ(no_joint.error().display(), "Config error: No decoder_joint model found in " + folder.string());

  { std::ofstream(folder / "decoder_joint.onnx") << "garbage"; }
  // A joint file that exists but holds no valid model is reported by the runtime, so only the
  // error kind is compared.
  auto broken = ParakeetTDT::from_pretrained(folder);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), talvex::error::ErrorKind::Ort);
}

TEST(ParakeetTdt, WrongShapedModelsAreModelErrors) {
  struct Case {
    const char* folder;
    talvex::error::ErrorKind kind;
    std::string error_start;
  };
  const Case cases[] = {
      {"tdt_encoder_2d", talvex::error::ErrorKind::Model,
       "Model error: Expected 3D encoder output, got shape: [1024, 13]"},
      {"tdt_state_2d", talvex::error::ErrorKind::Model,
       "Model error: Failed to update state_h: expected 3 dimensions, got shape: [2, 640]"},
      {"tdt_targets_int64", talvex::error::ErrorKind::Ort, "ONNX Runtime error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto model = ParakeetTDT::from_pretrained(kModels + c.folder);
    ASSERT_TRUE(model.ok()) << model.error().display();
    auto result = model->transcribe_samples(one_second(), 16000, 1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().display().substr(0, c.error_start.size()), c.error_start) << result.error().display();
    // A failed transcription leaves the recogniser usable (and failing the same way).
    EXPECT_FALSE(model->transcribe_samples(one_second(), 16000, 1).ok());
  }
}

TEST(ParakeetTdt, RefusesOtherSampleRate) {
  auto model = ParakeetTDT::from_pretrained(kModels + "tdt_scripted");
  ASSERT_TRUE(model.ok());
  // The rate is refused before any model runs, with the same message extract_features_raw gives.
  auto result = model->transcribe_samples(std::vector<float>(48000), 48000, 1);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(),
            "Audio processing error: Audio sample rate 48000 doesn't match expected 16000. Please resample your audio "
            "first.");
}

}  // namespace
