/*
 * Checks model-kind detection and FileTranscriber::create, both on a scratch tree and on fixture
 * models. A TDT model must be given as a folder and needs an encoder file in it. A CTC model loads
 * from its folder or from its model.onnx, transcribes in words, and needs tokenizer.json.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "speech/transcriber/file_transcriber.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using orvale::parakeet::FileTranscriber;
using orvale::parakeet::is_tdt_model;

class ModelKind : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the tdt folder gets vocab.txt; both get encoder-model.onnx and only ctc gets
    // model.onnx.
    fs::create_directories(root_ / "tdt");
    fs::create_directories(root_ / "ctc");
    std::ofstream(root_ / "tdt" / "vocab.txt") << "a 0\n";
    std::ofstream(root_ / "tdt" / "encoder-model.onnx") << "x";
    std::ofstream(root_ / "ctc" / "model.onnx") << "x";
    std::ofstream(root_ / "ctc" / "encoder-model.onnx") << "x";
  }
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  test_support::TempFolder root_{"model_kind"};
};

TEST_F(ModelKind, Detection) {
  struct Case {
    std::string path;
    bool tdt;
  };
  // The tdt folder and files inside it count as TDT, even one that does not exist; the ctc folder,
  // a missing folder, a bare name and the root do not.
  const Case cases[] = {
      {at("tdt"), true},
      {at("tdt/encoder-model.onnx"), true},
      {at("tdt/not-there.onnx"), true},
      {at("ctc"), false},
      {at("ctc/model.onnx"), false},
      {at("missing/model.onnx"), false},
      {"model.onnx", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tdt_model(c.path), c.tdt) << c.path;
}

TEST_F(ModelKind, FileInsideTdtFolderIsRefused) {
  test_support::LogCapture log;
  auto transcriber = FileTranscriber::create(at("tdt/encoder-model.onnx"));
  // The detection line is logged before the file path is refused.
  EXPECT_EQ(log.out(), "Detected TDT model (multilingual)\n");
  ASSERT_FALSE(transcriber.ok());
  EXPECT_EQ(transcriber.error(), "Config error: TDT model path must be a directory: " + at("tdt/encoder-model.onnx"));
}

TEST_F(ModelKind, TdtFolderWithoutModelsGivesLoadError) {
  // Removing the only encoder file must make create fail with a config error naming the folder.
  fs::remove(root_ / "tdt" / "encoder-model.onnx");
  test_support::LogCapture log;
  auto transcriber = FileTranscriber::create(at("tdt"));
  ASSERT_FALSE(transcriber.ok());
  EXPECT_EQ(transcriber.error(), "Config error: No encoder model found in " + at("tdt"));
}

const std::string kCtcWords = std::string(VELMORA_FIXTURE_DIR) + "/ctc/words";

TEST(CtcRoute, FolderAndModelFileLoadAndTranscribeInWords) {
  // For CTC, both the folder and the model file inside it are accepted, unlike a file inside a TDT
  // folder.
  for (const std::string& path : {kCtcWords, kCtcWords + "/model.onnx"}) {
    test_support::LogCapture log;
    auto transcriber = FileTranscriber::create(path);
    EXPECT_EQ(log.out(), "Detected CTC model (English-only)\n");
    ASSERT_TRUE(transcriber.ok()) << transcriber.error();
    // 32000 samples at 16 kHz is two seconds of a sine tone.
    std::vector<float> tone(32000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3F * std::sin(0.17F * static_cast<float>(i));
    auto result = transcriber->transcribe_audio(tone, 16000);
    ASSERT_TRUE(result.ok()) << result.error();
    // Words mode, closing punctuation joined to its word.
    EXPECT_EQ(result->text.rfind("Hello, world!", 0), 0U) << result->text;
    EXPECT_EQ(result->tokens.front().text, "Hello");
  }
}

TEST(CtcRoute, FolderWithoutTokenizerGivesLoadError) {
  const std::string folder = std::string(VELMORA_FIXTURE_DIR) + "/ctc/no_tokenizer";
  test_support::LogCapture log;
  auto transcriber = FileTranscriber::create(folder);
  ASSERT_FALSE(transcriber.ok());
  // The error must name both the missing file and the folder.
  EXPECT_EQ(transcriber.error(), "Config error: Required file 'tokenizer.json' not found in " + folder);
}

}  // namespace
