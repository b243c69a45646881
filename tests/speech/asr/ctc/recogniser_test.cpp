// The CTC recogniser end to end on the scripted fixture networks: model-file
// choice, loading errors in their order, the three grouping modes, and the
// errors of networks with wrongly shaped logits.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "speech/asr/ctc/recogniser.hpp"
#include "tests/support/temp_folder.hpp"

namespace talvex::parakeet {
namespace {

namespace fs = std::filesystem;
using timestamps::TimestampMode;

// Runs the CTC recogniser end to end through from_pretrained and transcribe_samples on fixture
// folders. Each folder holds a scripted ONNX network with fixed logits and a tokenizer. The tests
// cover which model file a folder yields, which load error comes first, how pieces group in each
// timestamp mode, how channels and sample rates are handled, and how wrongly shaped network
// outputs fail. Because the networks ignore their input, the audio only needs the right length,
// rate and channel count.
const fs::path kFixtures = fs::path(VELMORA_FIXTURE_DIR) / "ctc";

// `seconds` of a 440 Hz tone at 16 kHz; the scripted networks ignore the values.
std::vector<float> tone(float seconds) {
  // The length is seconds times 16000, truncated, so 2.0 s gives 32000 samples.
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000.0F));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3F * std::sin(2.0F * 3.14159265F * 440.0F * static_cast<float>(i) / 16000.0F);
  }
  return samples;
}

// Content defaults to empty because model choice depends only on file names, so zero-byte files
// are enough.
void write_file(const test_support::TempFolder& folder, const std::string& name, const std::string& content = "") {
  std::ofstream(folder / name, std::ios::binary) << content;
}

struct ModelFileCase {
  const char* name;
  std::vector<std::string> files;
  std::string chosen;  // empty: none found
};

class ModelFileTable : public testing::TestWithParam<ModelFileCase> {};

TEST_P(ModelFileTable, ChoosesByNameThenByExtension) {
  const test_support::TempFolder folder("ctc");
  for (const std::string& file : GetParam().files) write_file(folder, file);
  auto found = Parakeet::find_model_file(folder.path());
  if (GetParam().chosen.empty()) {
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().display(),
              "Config error: No model file (*.onnx) found in directory: " + folder.path().string());
  } else {
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(*found, folder.path() / GetParam().chosen);
  }
}

// model_int8.onnx is preferred over model_q4.onnx, and model.onnx over its fp16 and q4 variants.
// Any other name counts only if it ends exactly in lower-case .onnx, so MODEL.ONNX and
// model.onnx.part leave the folder without a model.
INSTANTIATE_TEST_SUITE_P(
    Folders, ModelFileTable,
    testing::Values(ModelFileCase{"int8_before_q4", {"model_q4.onnx", "model_int8.onnx"}, "model_int8.onnx"},
                    ModelFileCase{"plain_first", {"model_fp16.onnx", "model.onnx", "model_q4.onnx"}, "model.onnx"},
                    ModelFileCase{"any_other_onnx_name", {"ctc-en.onnx", "notes.txt"}, "ctc-en.onnx"},
                    ModelFileCase{"capital_extension_refused", {"MODEL.ONNX"}, ""},
                    ModelFileCase{"longer_extension_refused", {"model.onnx.part"}, ""},
                    ModelFileCase{"empty_folder", {}, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Each case fails at a different step, and a later message means the earlier steps passed, in this
// order: the path exists, a model file exists, the tokenizer file exists, the session loads, the
// tokenizer parses. Given a model file, the tokenizer is looked for in that file's folder.
TEST(ParakeetLoad, ErrorsComeInTheOrderOfTheSteps) {
  const test_support::TempFolder garbage("ctc");
  write_file(garbage, "model.onnx", "not a model");
  write_file(garbage, "tokenizer.json", "{}");
  const test_support::TempFolder empty("ctc");
  const struct {
    fs::path path;
    std::string message;  // a prefix of the display text
  } cases[] = {
      {"/nonexistent/ctc", "Config error: Path does not exist: /nonexistent/ctc"},
      {empty.path(), "Config error: No model file (*.onnx) found in directory: " + empty.path().string()},
      {kFixtures / "no_tokenizer",
       "Config error: Required file 'tokenizer.json' not found in " + (kFixtures / "no_tokenizer").string()},
      {kFixtures / "no_tokenizer" / "model.onnx",
       "Config error: Required file 'tokenizer.json' not found in " + (kFixtures / "no_tokenizer").string()},
      // The session is built before the tokenizer is read.
      {garbage.path(), "ONNX Runtime error: Failed to load ONNX model"},
      {kFixtures / "foreign_decoder",
       "Tokenizer error: Failed to load tokenizer: unsupported decoder type \"BPEDecoder\""},
  };
  for (const auto& c : cases) {
    auto recogniser = Parakeet::from_pretrained(c.path);
    ASSERT_FALSE(recogniser) << c.path;
    const std::string shown = recogniser.error().display();
    // Only a prefix is compared, because the text after it comes from the runtime or the loader.
    EXPECT_EQ(shown.substr(0, c.message.size()), c.message) << shown;
  }
}

TEST(ParakeetLoad, AcceptsAModelFileAndKeepsItsFolder) {
  auto recogniser = Parakeet::from_pretrained(kFixtures / "words" / "model.onnx");
  ASSERT_TRUE(recogniser) << recogniser.error().display();
  // A path to a model file is accepted, and the recogniser reports the file's folder as its model
  // path.
  EXPECT_EQ(recogniser->model_path(), kFixtures / "words");
}

struct ModeCase {
  const char* name;
  // With no mode given, the output is per token, as the third case shows.
  std::optional<TimestampMode> mode;
  std::string text;
  std::vector<decoder::TimedToken> tokens;
};

class WordsModelTable : public testing::TestWithParam<ModeCase> {};

// Scripted: blank, Hello x2, blank, ",", blank, wor, ld x2, blank x2, "!", it, "'", s, blank,
// the, blank, The, blank, <unk>, blank, Hello, blank. An output frame stands for 8 feature
// frames, so frame f lies at f x 0.08 s.
TEST_P(WordsModelTable, GroupsTheScriptedPieces) {
  const ModeCase& c = GetParam();
  auto recogniser = Parakeet::from_pretrained(kFixtures / "words");
  ASSERT_TRUE(recogniser) << recogniser.error().display();
  auto result = recogniser->transcribe_samples(tone(2.0F), 16000, 1, c.mode);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, c.text);
  ASSERT_EQ(result->tokens.size(), c.tokens.size());
  for (std::size_t i = 0; i < c.tokens.size(); ++i) {
    EXPECT_EQ(result->tokens[i].text, c.tokens[i].text) << i;
    EXPECT_FLOAT_EQ(result->tokens[i].start, c.tokens[i].start) << i;
    EXPECT_FLOAT_EQ(result->tokens[i].end, c.tokens[i].end) << i;
  }
}

// Traced through the script: Hello fills frames 1 and 2, so it runs from 1 × 0.08 = 0.08 s to the
// blank at frame 3, 0.24 s. wor and ld merge into world, 0.48 to 0.72 s. The last Hello runs to
// the frame count 24, which is 1.92 s. Sentence mode ends a sentence at the closing "!" at 0.96 s.
// In token mode the text is every piece joined by one space, so " wor" after "," gives two spaces,
// and "The" is kept while <unk> is still dropped.
INSTANTIATE_TEST_SUITE_P(Modes, WordsModelTable,
                         testing::Values(
                             // Closing punctuation follows its word; the repeated "The" and the special <unk> go.
                             ModeCase{"words",
                                      TimestampMode::Words,
                                      "Hello, world! it's the Hello",
                                      {{"Hello", 0.08F, 0.24F},
                                       {",", 0.32F, 0.40F},
                                       {"world", 0.48F, 0.72F},
                                       {"!", 0.88F, 0.96F},
                                       {"it's", 0.96F, 1.20F},
                                       {"the", 1.28F, 1.36F},
                                       {"Hello", 1.76F, 1.92F}}},
                             ModeCase{"sentences",
                                      TimestampMode::Sentences,
                                      "Hello, world! it's the Hello",
                                      {{"Hello, world!", 0.08F, 0.96F}, {"it's the Hello", 0.96F, 1.92F}}},
                             ModeCase{"tokens_by_default",
                                      std::nullopt,
                                      "Hello ,  wor ld !  it ' s  the  The  Hello",
                                      {{"Hello", 0.08F, 0.24F},
                                       {",", 0.32F, 0.40F},
                                       {" wor", 0.48F, 0.56F},
                                       {"ld", 0.56F, 0.72F},
                                       {"!", 0.88F, 0.96F},
                                       {" it", 0.96F, 1.04F},
                                       {"'", 1.04F, 1.12F},
                                       {"s", 1.12F, 1.20F},
                                       {" the", 1.28F, 1.36F},
                                       {" The", 1.44F, 1.52F},
                                       {" Hello", 1.76F, 1.92F}}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParakeetTranscribe, ByteFallbackTokenizerGivesWholeCharacters) {
  // The folder holds only "model_int8.onnx"; the tokenizer spells é and € in bytes.
  auto recogniser = Parakeet::from_pretrained(kFixtures / "bytes");
  ASSERT_TRUE(recogniser) << recogniser.error().display();
  auto result = recogniser->transcribe_samples(tone(1.0F), 16000, 1, TimestampMode::Words);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "Café costs 5€.");
  std::vector<std::string> words;
  for (const auto& word : result->tokens) words.push_back(word.text);
  // Characters spelled in bytes come out whole inside their words, and the closing "." is a word
  // of its own.
  EXPECT_EQ(words, (std::vector<std::string>{"Café", "costs", "5€", "."}));
}

TEST(ParakeetTranscribe, StereoIsAveragedAndOtherRatesRefused) {
  auto recogniser = Parakeet::from_pretrained(kFixtures / "words");
  ASSERT_TRUE(recogniser) << recogniser.error().display();
  std::vector<float> stereo;
  // Each sample is written twice, so averaging the two channels gives back the mono tone and the
  // same text as a mono run.
  for (float sample : tone(2.0F)) stereo.insert(stereo.end(), {sample, sample});
  auto result = recogniser->transcribe_samples(stereo, 16000, 2, TimestampMode::Words);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "Hello, world! it's the Hello");

  // A 48000 Hz input is refused with an error, not resampled.
  auto refused = recogniser->transcribe_samples(tone(1.0F), 48000, 1, TimestampMode::Words);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Audio processing error: Audio sample rate 48000 doesn't match expected 16000. Please resample your "
            "audio first.");
  // A failed call leaves the recogniser usable.
  EXPECT_TRUE(recogniser->transcribe_samples(tone(2.0F), 16000, 1, TimestampMode::Words));
}

struct BrokenCase {
  const char* folder;
  std::string message;  // a prefix of the display text
};

class BrokenModelTable : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenModelTable, FailsTheTranscription) {
  auto recogniser = Parakeet::from_pretrained(kFixtures / "broken" / GetParam().folder);
  // Every broken network loads without error; its logits are checked only when a transcription
  // runs it.
  ASSERT_TRUE(recogniser) << recogniser.error().display();
  auto result = recogniser->transcribe_samples(tone(2.0F), 16000, 1, TimestampMode::Words);
  ASSERT_FALSE(result);
  const std::string shown = result.error().display();
  EXPECT_EQ(shown.substr(0, GetParam().message.size()), GetParam().message) << shown;
}

// The 2D case reports the shape it got, 24 frames of 1025 scores. For double_logits and
// no_logits_output, only the prefix of the message is fixed.
INSTANTIATE_TEST_SUITE_P(
    Networks, BrokenModelTable,
    testing::Values(BrokenCase{"logits_2d", "Model error: Expected 3D logits, got shape: [24, 1025]"},
                    BrokenCase{"batch_2", "Model error: Expected batch size 1, got 2"},
                    BrokenCase{"no_blank_column",
                               "Model error: Expected logits with a blank column (id 1024), got 1024 token scores "
                               "per frame"},
                    BrokenCase{"double_logits", "Model error: Failed to extract logits: "},
                    BrokenCase{"no_logits_output", "ONNX Runtime error: "}),
    [](const auto& param_info) { return std::string(param_info.param.folder); });

}  // namespace
}  // namespace talvex::parakeet
