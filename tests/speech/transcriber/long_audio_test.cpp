/*
 * Tests FileTranscriber's long-audio path with recognisers that return ungrouped timed tokens plus
 * a separate group step, one using the CTC kind's word grouping and one the TDT kind's sentence
 * grouping. Token values name the file second they came from. Besides chunk layout, kept seconds,
 * time shifting, empty and failing chunks and the length threshold, the tests check that a word or
 * sentence crossing a shared stretch comes out once, neither split nor repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/wav_writer.hpp"
#include "speech/asr/ctc/recogniser.hpp"
#include "speech/asr/tdt/recogniser.hpp"
#include "speech/transcriber/file_transcriber.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using orvale::parakeet::FileTranscriber;
using talvex::decoder::TimedToken;
using talvex::decoder::TranscriptionResult;

// Every sample holds the whole second of the meeting it belongs to, so the
// recogniser can tell which stretch it was given: it answers one token per
// whole second it sees, " s<second>", spanning that second's first half, and
// groups tokens into words as the CTC kind does.
class SecondsRecogniser : public orvale::parakeet::SpeechRecogniser {
 public:
  // failing_calls lists call numbers, counted from 1 because calls_ is raised before the check,
  // that return an error; silent_second_chunk empties call 2's result unless call 2 is scripted to
  // fail.
  explicit SecondsRecogniser(std::vector<int> failing_calls = {}, bool silent_second_chunk = false)
      : failing_(std::move(failing_calls)), silent_second_(silent_second_chunk) {}

  talvex::error::Result<TranscriptionResult> transcribe_tokens(std::vector<float> samples,
                                                               std::uint32_t rate) override {
    ++calls_;
    for (int failing : failing_)
      if (failing == calls_) return talvex::error::Error::model("scripted failure");
    TranscriptionResult result;
    if (silent_second_ && calls_ == 2) return result;
    // One token per whole second, with a leading blank, e.g. in the chunk at 580 s, i = 16000
    // reads 581.0 and gives " s581" timed 1.0 to 1.5 s.
    for (std::size_t i = 0; i < samples.size(); i += rate) {
      const float local = static_cast<float>(i / rate);
      result.tokens.push_back({" s" + std::to_string(static_cast<int>(samples[i])), local, local + 0.5F});
    }
    return result;
  }
  TranscriptionResult group(const std::vector<TimedToken>& tokens) const override {
    // Words grouping is expected to drop each leading blank, giving tokens "s<n>" and text joined
    // by single blanks, as the first test checks.
    return talvex::parakeet::Parakeet::group_tokens(tokens, talvex::timestamps::TimestampMode::Words);
  }
  int calls() const { return calls_; }

 private:
  std::vector<int> failing_;
  bool silent_second_;
  int calls_ = 0;
};

std::vector<float> seconds_signal(std::size_t seconds, std::size_t rate = 16000) {
  std::vector<float> samples(seconds * rate);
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
  auto* seen = recogniser.get();
  FileTranscriber transcriber(std::move(recogniser));
  test_support::LogCapture log;
  auto result = transcriber.transcribe_long_audio(seconds_signal(600), 16000);
  const std::string out = log.out();
  ASSERT_TRUE(result.ok()) << result.error();
  // Three calls: chunks at 0, 290 and 580 s.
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
    // Token text has lost the leading blank, and its start is in file seconds because the chunk
    // start was added.
    EXPECT_EQ(result->tokens[static_cast<std::size_t>(s)].text, "s" + std::to_string(s));
    EXPECT_EQ(result->tokens[static_cast<std::size_t>(s)].start, static_cast<float>(s));
  }
}

// One word a second, " w<second>", grouped into sentences as the TDT kind
// does; with `sentence_words` set, every that many words end with a period.
class SentencesRecogniser : public orvale::parakeet::SpeechRecogniser {
 public:
  explicit SentencesRecogniser(int sentence_words) : sentence_words_(sentence_words) {}

  talvex::error::Result<TranscriptionResult> transcribe_tokens(std::vector<float> samples,
                                                               std::uint32_t rate) override {
    TranscriptionResult result;
    for (std::size_t i = 0; i < samples.size(); i += rate) {
      const int second = static_cast<int>(samples[i]);
      const float local = static_cast<float>(i / rate);
      // The sentence_words_ > 0 check keeps the modulo from dividing by zero; with 7, words 6, 13,
      // 20 and so on end a sentence.
      const bool ends = sentence_words_ > 0 && second % sentence_words_ == sentence_words_ - 1;
      result.tokens.push_back({" w" + std::to_string(second) + (ends ? "." : ""), local, local + 0.5F});
    }
    return result;
  }
  TranscriptionResult group(const std::vector<TimedToken>& tokens) const override {
    return talvex::parakeet_tdt::ParakeetTDT::group_tokens(tokens, talvex::timestamps::TimestampMode::Sentences);
  }

 private:
  int sentence_words_;
};

TEST(LongAudio, SentencesAcrossChunkEdgesAreKeptOnce) {
  struct Case {
    const char* what;
    int sentence_words;
    std::size_t sentences;
  };
  // With no punctuation, one sentence spans all three chunks, which needs grouping to see the
  // merged tokens rather than each chunk's. With 7 words per sentence, periods fall on 6, 13, ...,
  // 594, giving 85 sentences; words 595 to 599 form an 86th without a period. Sentences 294 to 300
  // and 581 to 587 straddle the shared stretches 290 to 300 s and 580 to 590 s.
  const Case cases[] = {
      {"no punctuation at all: one sentence over the whole file", 0, 1},
      {"a period every 7 words: sentences 294-300 and 581-587 cross both shared stretches", 7, 86},
  };
  for (const auto& c : cases) {
    FileTranscriber transcriber(std::make_unique<SentencesRecogniser>(c.sentence_words));
    test_support::LogCapture log;
    auto result = transcriber.transcribe_long_audio(seconds_signal(600), 16000);
    ASSERT_TRUE(result.ok()) << c.what;
    std::string expected;
    for (int s = 0; s < 600; ++s) {
      const bool ends = c.sentence_words > 0 && s % c.sentence_words == c.sentence_words - 1;
      // Rebuilds the text the recogniser's rule implies, with single blanks and no leading one.
      expected += (s == 0 ? "w" : " w") + std::to_string(s) + (ends ? "." : "");
    }
    EXPECT_EQ(result->text, expected) << c.what;
    ASSERT_EQ(result->tokens.size(), c.sentences) << c.what;
    EXPECT_EQ(result->tokens.front().start, 0.0F) << c.what;
    // The last sentence ends with w599, whose end is 19.5 s local plus the 580 s chunk start.
    EXPECT_EQ(result->tokens.back().end, 599.5F) << c.what;
  }
}

TEST(LongAudio, EmptyChunkAddsNothing) {
  FileTranscriber transcriber(std::make_unique<SecondsRecogniser>(std::vector<int>{}, true));
  test_support::LogCapture log;
  auto result = transcriber.transcribe_long_audio(seconds_signal(600), 16000);
  ASSERT_TRUE(result.ok());
  // Chunk 2 (290-590 s) is silent: what chunks 1 and 3 keep remains, one blank between.
  EXPECT_EQ(result->text, seconds_text(0, 295) + " " + seconds_text(585, 600));
}

TEST(LongAudio, FailingChunkFailsTheWholeFile) {
  // Call 2 is the chunk at 290 s; its error must become the whole result unchanged.
  FileTranscriber transcriber(std::make_unique<SecondsRecogniser>(std::vector<int>{2}));
  test_support::LogCapture log;
  auto result = transcriber.transcribe_long_audio(seconds_signal(600), 16000);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Model error: scripted failure");
}

TEST(LongAudio, FileLengthChoosesThePath) {
  struct Case {
    std::size_t samples;
    bool chunked;
  };
  common::TaskRuntime runtime(1, 1);
  const test_support::TempFolder dir("long_audio");
  // Exactly 480 s takes one pass, and 0.1 s more is chunked. The extra samples start second 480,
  // so chunked there are 481 tokens: s0 to s294 from the first chunk and s295 to s480 from the
  // second (290 to 480.1 s).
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
    test_support::LogCapture log;
    auto result = transcriber.transcribe_file(path, runtime);
    const std::string out = log.out();
    ASSERT_TRUE(result.ok());
    // The two paths are told apart by whether the "Long audio detected" line was logged.
    EXPECT_EQ(out.find("Long audio detected") != std::string::npos, c.chunked) << c.samples;
    EXPECT_EQ(result->tokens.size(), c.chunked ? 481U : 480U);
  }
  runtime.shutdown();
}

}  // namespace
