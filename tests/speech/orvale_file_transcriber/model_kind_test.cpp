/*
 * Checks which model paths count as TDT, using a scratch tree where tdt holds vocab.txt and
 * encoder-model.onnx and ctc holds model.onnx and encoder-model.onnx. It also checks the log and
 * errors FileTranscriber::create gives for a file inside the TDT folder and for a TDT folder
 * without its encoder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "speech/orvale/file_transcriber.hpp"

namespace {

namespace fs = std::filesystem;
using orvale::parakeet::FileTranscriber;
using orvale::parakeet::is_tdt_model;

class ModelKind : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart; removing first clears leftovers of an earlier
    // run with the same id.
    root_ = fs::temp_directory_path() / ("velmora_model_kind_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tdt");
    fs::create_directories(root_ / "ctc");
    std::ofstream(root_ / "tdt" / "vocab.txt") << "a 0\n";
    std::ofstream(root_ / "tdt" / "encoder-model.onnx") << "x";
    std::ofstream(root_ / "ctc" / "model.onnx") << "x";
    std::ofstream(root_ / "ctc" / "encoder-model.onnx") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  fs::path root_;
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
  testing::internal::CaptureStdout();
  auto transcriber = FileTranscriber::create(at("tdt/encoder-model.onnx"));
  // The detection line is logged before the path is refused, so classification comes first.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Detected TDT model (multilingual)\n");
  ASSERT_FALSE(transcriber.ok());
  EXPECT_EQ(transcriber.error(), "Config error: TDT model path must be a directory: " + at("tdt/encoder-model.onnx"));
}

TEST_F(ModelKind, TdtFolderWithoutModelsGivesLoadError) {
  fs::remove(root_ / "tdt" / "encoder-model.onnx");
  testing::internal::CaptureStdout();
  auto transcriber = FileTranscriber::create(at("tdt"));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(transcriber.ok());
  EXPECT_EQ(transcriber.error(), "Config error: No encoder model found in " + at("tdt"));
}

}  // namespace
