/*
 * Tests transcribe_vad_segments, which writes each long-enough merged speech segment to a
 * temporary WAV file, passes its path to an injected recogniser and collects the texts as meeting
 * transcripts. ScriptedTurns stands in for the recogniser: it answers by file name and records
 * every file it is asked about. The VadSegments fixture runs the function against a fresh temp
 * folder while LogCapture collects its log lines, so each test can check the results, the
 * recogniser calls and the exact log text together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "src/transcription/transcribe_meeting.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmora_lib::transcription {
namespace {

namespace fs = std::filesystem;
using audio::SpeechSegment;

// Every segment gets 480 samples of constant 0.25, so only start, end and speaker vary between
// tests; speaker defaults to 0.
SpeechSegment segment(float start, float end, std::uint8_t speaker = 0) {
  return {std::vector<float>(480, 0.25F), start, end, speaker};
}

// Answers each turn file by its number: a scripted text or failure.
struct ScriptedTurns {
  std::map<std::string, common::Result<std::string>> answers;  // by file name
  std::vector<std::string> seen;
  std::vector<bool> file_present;

  TurnRecogniser recogniser() {
    // The lambda captures this, so the ScriptedTurns must outlive the call; unscripted files
    // answer "text of <name>", which shows which file produced which transcript.
    return [this](const std::string& model, const std::string& path) -> common::Result<std::string> {
      EXPECT_EQ(model, "/models/tdt");
      const std::string name = fs::path(path).filename().string();
      seen.push_back(name);
      file_present.push_back(fs::exists(path));
      auto it = answers.find(name);
      return it == answers.end() ? common::Result<std::string>("text of " + name) : it->second;
    };
  }
};

struct TurnsRun {
  common::Result<std::vector<MeetingTranscript>> result;
  std::string out, err;
};

class VadSegments : public ::testing::Test {
 protected:
  // The capture lives only for this call, and both streams are read before it is destroyed and the
  // previous sink returns.
  TurnsRun run(const std::vector<SpeechSegment>& merged, ScriptedTurns& turns) {
    test_support::LogCapture log;
    auto result = transcribe_vad_segments(merged, "/models/tdt", temp_.string(), turns.recogniser());
    std::string out = log.out();
    return {std::move(result), std::move(out), log.err()};
  }

  test_support::TempFolder folder_{"vad_segments"};
  fs::path temp_ = folder_.path();
};

// File names keep the original index, so after number 2 is skipped the third recogniser call is
// temp_segment_3.wav; the progress denominator counts all 12 merged segments, while the completion
// line counts the 11 transcribed.
TEST_F(VadSegments, ShortTurnsSkippedAndProgressEveryFifth) {
  std::vector<SpeechSegment> merged;
  for (int i = 0; i < 12; ++i) merged.push_back(segment(static_cast<float>(i), static_cast<float>(i) + 1.0F));
  merged[2] = segment(2.0F, 2.29F);  // too short: no file, number 2 absent
  merged[3] = segment(0.5F, 0.8F);   // exactly 0.3 s (in float) is kept
  ScriptedTurns turns;
  auto got = run(merged, turns);
  ASSERT_TRUE(got.result.ok());
  EXPECT_EQ(got.result->size(), 11U);
  EXPECT_EQ(turns.seen.size(), 11U);
  EXPECT_EQ(turns.seen[2], "temp_segment_3.wav");
  EXPECT_EQ(got.out,
            "  Transcribing 12 conversation turns...\n"
            "    Progress: 5/12 turns transcribed\n"
            "    Progress: 10/12 turns transcribed\n"
            "  Completed 11 conversation turns\n");
  for (bool present : turns.file_present) EXPECT_TRUE(present);
  EXPECT_TRUE(fs::is_empty(temp_));  // every turn file deleted after its turn
}

// Number 1 is only whitespace, including an ideographic space, and is dropped with no warning;
// number 2 fails and is dropped with a warning; number 3 is trimmed, its malformed byte is
// replaced, and it keeps its speaker and start.
TEST_F(VadSegments, TurnOutcomes) {
  std::vector<SpeechSegment> merged = {segment(0, 1), segment(1, 2, 1), segment(2, 3), segment(3, 4, 1), segment(4, 5)};
  ScriptedTurns turns;
  turns.answers.emplace("temp_segment_1.wav", "  \t\u3000 ");
  turns.answers.emplace("temp_segment_2.wav", common::fail("Config error: vocab.txt not found in /x"));
  turns.answers.emplace("temp_segment_3.wav", std::string("  bad \xC3( byte "));
  turns.answers.emplace("temp_segment_4.wav", "fifth");
  auto got = run(merged, turns);
  ASSERT_TRUE(got.result.ok()) << got.result.error();
  ASSERT_EQ(got.result->size(), 3U);
  EXPECT_EQ((*got.result)[0].text, "text of temp_segment_0.wav");
  EXPECT_EQ((*got.result)[1].text, "bad \xEF\xBF\xBD( byte");
  EXPECT_EQ((*got.result)[1].speaker, 1);
  EXPECT_EQ((*got.result)[1].start, 3.0F);
  EXPECT_EQ((*got.result)[2].text, "fifth");
  EXPECT_EQ(got.err, "    Warning: Failed to transcribe segment 2: Config error: vocab.txt not found in /x\n");
  EXPECT_NE(got.out.find("    Progress: 5/5 turns transcribed\n"), std::string::npos);
}

// Number 0 is too short to reach the recogniser; both remaining turns fail, so the run fails with
// the first error after warning about each one by its original index.
TEST_F(VadSegments, EveryTurnFailingFailsWithTheFirstError) {
  std::vector<SpeechSegment> merged = {segment(0, 0.1F), segment(1, 2), segment(2, 3)};
  ScriptedTurns turns;
  turns.answers.emplace("temp_segment_1.wav", common::fail("Config error: No encoder model found in /m"));
  turns.answers.emplace("temp_segment_2.wav", common::fail("second"));
  auto got = run(merged, turns);
  ASSERT_FALSE(got.result.ok());
  EXPECT_EQ(got.result.error(), "Config error: No encoder model found in /m");
  EXPECT_EQ(got.err,
            "    Warning: Failed to transcribe segment 1: Config error: No encoder model found in /m\n"
            "    Warning: Failed to transcribe segment 2: second\n");
}

TEST_F(VadSegments, NoTurnLongEnoughSucceedsEmpty) {
  ScriptedTurns turns;
  auto got = run({segment(0, 0.2F), segment(1, 1.1F)}, turns);
  ASSERT_TRUE(got.result.ok());
  EXPECT_TRUE(got.result->empty());
  EXPECT_TRUE(turns.seen.empty());
}

// The folder does not exist, so writing the first WAV fails before any recogniser call; rfind at
// position 0 checks only the message prefix.
TEST_F(VadSegments, UnwritableTempFolderFails) {
  ScriptedTurns turns;
  test_support::LogCapture log;
  auto result =
      transcribe_vad_segments({segment(0, 1)}, "/models/tdt", (temp_ / "missing").string(), turns.recogniser());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Failed to create temp WAV: ", 0), 0U) << result.error();
  EXPECT_TRUE(turns.seen.empty());
}

}  // namespace
}  // namespace velmora_lib::transcription
