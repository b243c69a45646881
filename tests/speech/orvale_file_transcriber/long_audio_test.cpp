/*
 * Drives FileTranscriber's long-audio path with a scripted recogniser whose answers encode which
 * seconds of the signal it was handed. This lets the tests check where chunks start, which shared
 * seconds each chunk keeps, and that chunk-local times are shifted to file time. The expected log
 * fixes 300 s chunks starting every 290 s, so neighbours share 10 s. Further cases cover a chunk
 * that yields nothing, a failing chunk, and the file length at which transcribe_file switches from
 * one pass to chunking.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/wav_writer.hpp"
#include "speech/orvale/file_transcriber.hpp"

namespace {

using orvale::parakeet::FileTranscriber;
using talvex::decoder::TimedToken;
using talvex::decoder::TranscriptionResult;

// Every sample holds the whole second of the meeting it belongs to, so the
// recogniser can tell which stretch it was given: it answers one word per
// whole second it sees, "s<second>", spanning that second's first half.
class SecondsRecogniser : public orvale::parakeet::SpeechRecogniser {
 public:
  // failing_calls lists call numbers, counted from 1 because calls_ is raised before the check,
  // that return an error; silent_second_chunk makes call 2 return an empty result unless call 2 is
  // also scripted to fail.
  explicit SecondsRecogniser(std::vector<int> failing_calls = {}, bool silent_second_chunk = false)
      : failing_(std::move(failing_calls)), silent_second_(silent_second_chunk) {}

  talvex::error::Result<TranscriptionResult> transcribe(std::vector<float> samples, std::uint32_t rate) override {
    ++calls_;
    for (int failing : failing_)
      if (failing == calls_) return talvex::error::Error::model("scripted failure");
    TranscriptionResult result;
    if (silent_second_ && calls_ == 2) return result;
    // Reads one sample per whole second: its value is the file second and i / rate the chunk-local
    // second, e.g. in the chunk starting at 290 s, i = 0 gives "s290" timed 0 to 0.5 s.
    for (std::size_t i = 0; i < samples.size(); i += rate) {
      const float local = static_cast<float>(i / rate);
      TimedToken token{"s" + std::to_string(static_cast<int>(samples[i])), local, local + 0.5F};
      result.text += (result.text.empty() ? "" : " ") + token.text;
      result.tokens.push_back(token);
    }
    return result;
  }
  int calls() const { return calls_; }

 private:
  std::vector<int> failing_;
  bool silent_second_;
  int calls_ = 0;
};

std::vector<float> seconds_signal(std::size_t seconds, std::size_t rate = 16000) {
  std::vector<float> samples(seconds * rate);
  // Integer division gives every sample of second k the value k, e.g. samples 16000 to 31999 all
  // hold 1.0.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i / rate);
  return samples;
}

std::string seconds_text(int from, int to) {
  std::string text;
  for (int s = from; s < to; ++s) text += (text.empty() ? "s" : " s") + std::to_string(s);
  return text;
}

TEST(LongAudio, TenMinutesInThreeChunksEachSecondOnce) {
  auto recogniser = std::make_unique<SecondsRecogniser>();
  // Kept so the call count can be read after the unique_ptr is moved into the transcriber.
  auto* seen = recogniser.get();
  FileTranscriber transcriber(std::move(recogniser));
  testing::internal::CaptureStdout();
  auto result = transcriber.transcribe_long_audio(seconds_signal(600), 16000);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.ok()) << result.error();
  // 600 s in 300 s chunks every 290 s takes three calls, at 0, 290 and 580 s.
  EXPECT_EQ(seen->calls(), 3);
  EXPECT_EQ(out,
            "\u26A0\uFE0F  Long audio detected (10.0 min). Processing in chunks...\n"
            "  Processing chunk 1: 0.0s - 300.0s (300.0s)\n"
            "  Processing chunk 2: 290.0s - 590.0s (300.0s)\n"
            "  Processing chunk 3: 580.0s - 600.0s (20.0s)\n"
            "\u2713 Processed 3 chunks\n");
  EXPECT_EQ(result->text, seconds_text(0, 600));
  ASSERT_EQ(result->tokens.size(), 600U);
  for (int s = 0; s < 600; ++s) {
    EXPECT_EQ(result->tokens[static_cast<std::size_t>(s)].text, "s" + std::to_string(s));
    // A start equal to the file second shows that each token's chunk start was added, e.g. 290 + 0
    // for s290.
    EXPECT_EQ(result->tokens[static_cast<std::size_t>(s)].start, static_cast<float>(s));
  }
}

TEST(LongAudio, EmptyChunkAddsNothing) {
  FileTranscriber transcriber(std::make_unique<SecondsRecogniser>(std::vector<int>{}, true));
  testing::internal::CaptureStdout();
  auto result = transcriber.transcribe_long_audio(seconds_signal(600), 16000);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.ok());
  // Chunk 2 (290-590 s) is silent: what chunks 1 and 3 keep remains, one blank between.
  EXPECT_EQ(result->text, seconds_text(0, 295) + " " + seconds_text(585, 600));
}

TEST(LongAudio, FailingChunkFailsTheWholeFile) {
  // Call 2 is the chunk at 290 s; its error must become the whole result with its message
  // unchanged.
  FileTranscriber transcriber(std::make_unique<SecondsRecogniser>(std::vector<int>{2}));
  testing::internal::CaptureStdout();
  auto result = transcriber.transcribe_long_audio(seconds_signal(600), 16000);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Model error: scripted failure");
}

TEST(LongAudio, FileLengthChoosesThePath) {
  struct Case {
    std::size_t samples;
    bool chunked;
  };
  common::TaskRuntime runtime(1, 1);
  // The process id in the name keeps concurrent test processes out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_long_audio_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Exactly 480 s takes one pass, while 1600 more samples (0.1 s) take the chunked path. Those
  // extra samples start second 480, so chunked there are 481 tokens: s0 to s294 from the first
  // chunk (0 to 300 s) and s295 to s480 from the second (290 to 480.1 s).
  for (const Case c : {Case{480 * 16000, false}, Case{480 * 16000 + 1600, true}}) {
    const std::string path = (dir / "long.wav").string();
    {
      auto writer = common::wav::FloatWavWriter::create(path, 16000, 1);
      ASSERT_TRUE(writer.ok());
      std::vector<float> signal(c.samples);
      for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<float>(i / 16000);
      ASSERT_TRUE(writer->write_samples(signal).ok());
      ASSERT_TRUE(writer->finalize().ok());
    }
    FileTranscriber transcriber(std::make_unique<SecondsRecogniser>());
    testing::internal::CaptureStdout();
    auto result = transcriber.transcribe_file(path, runtime);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(out.find("Long audio detected") != std::string::npos, c.chunked) << c.samples;
    EXPECT_EQ(result->tokens.size(), c.chunked ? 481U : 480U);
  }
  std::filesystem::remove_all(dir);
  runtime.shutdown();
}

}  // namespace
