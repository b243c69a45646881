/*
 * Tests create_json_output, which groups meeting transcripts into speaker turns with numbered
 * sentences and sums per-speaker durations, and the two writers that print the resulting document
 * indented or compact. The cases pin down the exact printed text and the turn-splitting rules.
 * They also cover how the float statistics behave for empty, overlapping, reversed or NaN input,
 * and how negative zero and NaN appear in the output.
 */
#include "src/transcription/transcript_document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmora_lib::transcription {
namespace {

using common::json::Layout;

// Compact text of the document, so a test can search for one field without matching the whole
// layout.
std::string compact(const std::vector<MeetingTranscript>& transcripts, const std::string& full = "") {
  return to_json_text(create_json_output(transcripts, full)).text;
}

// With no transcripts the duration sums stay negative zero and print as -0.0, while the
// percentages fall back to 0.0 because the total is not positive.
TEST(TranscriptDocument, EmptyListGivesNoTurnsNegativeZeroDurationsAndZeroPercentages) {
  const MeetingTranscriptJson doc = create_json_output({}, "");
  EXPECT_EQ(write_transcript(doc, Layout::indented),
            "{\n"
            "  \"full_conversation\": \"\",\n"
            "  \"turns\": [],\n"
            "  \"statistics\": {\n"
            "    \"total_duration\": -0.0,\n"
            "    \"user_duration\": -0.0,\n"
            "    \"user_percentage\": 0.0,\n"
            "    \"remote_duration\": -0.0,\n"
            "    \"remote_percentage\": 0.0,\n"
            "    \"total_segments\": 0\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_json_text(doc).text,
            R"({"full_conversation":"","turns":[],"statistics":{"total_duration":-0.0,"user_duration":-0.0,)"
            R"("user_percentage":0.0,"remote_duration":-0.0,"remote_percentage":0.0,"total_segments":0}})");
}

// Consecutive speaker-0 segments merge into one User turn whose text joins the trimmed segment
// texts with a space, so the ideographic space and the trailing newline go; inner quotes and
// newlines are escaped, é is written as is, and full_conversation is copied untrimmed. Statistics:
// user 1.0 + 1.5 + 0.5 = 3.0 of a 3.25 total gives 92.30769 percent, and remote 0.25 gives
// 7.692308.
TEST(TranscriptDocument, FullIndentedDocumentForUserUserRemoteUser) {
  const std::vector<MeetingTranscript> transcripts = {
      {"  Hello there ", 0.0f, 1.0f, 0},
      {"\u3000how are you?\n", 1.0f, 2.5f, 0},
      {"Fine, \"thanks\"\nsaid é", 2.5f, 2.75f, 1},
      {"Good", 2.75f, 3.25f, 0},
  };
  const std::string full = "  raw text\n kept ";
  EXPECT_EQ(write_transcript(create_json_output(transcripts, full), Layout::indented),
            R"({
  "full_conversation": "  raw text\n kept ",
  "turns": [
    {
      "speaker": "User",
      "start_time": 0.0,
      "end_time": 2.5,
      "text": "Hello there how are you?",
      "sentences": [
        {
          "index": 1,
          "speaker": "User",
          "start_time": 0.0,
          "end_time": 1.0,
          "duration": 1.0,
          "text": "Hello there"
        },
        {
          "index": 2,
          "speaker": "User",
          "start_time": 1.0,
          "end_time": 2.5,
          "duration": 1.5,
          "text": "how are you?"
        }
      ]
    },
    {
      "speaker": "Remote",
      "start_time": 2.5,
      "end_time": 2.75,
      "text": "Fine, \"thanks\"\nsaid é",
      "sentences": [
        {
          "index": 3,
          "speaker": "Remote",
          "start_time": 2.5,
          "end_time": 2.75,
          "duration": 0.25,
          "text": "Fine, \"thanks\"\nsaid é"
        }
      ]
    },
    {
      "speaker": "User",
      "start_time": 2.75,
      "end_time": 3.25,
      "text": "Good",
      "sentences": [
        {
          "index": 4,
          "speaker": "User",
          "start_time": 2.75,
          "end_time": 3.25,
          "duration": 0.5,
          "text": "Good"
        }
      ]
    }
  ],
  "statistics": {
    "total_duration": 3.25,
    "user_duration": 3.0,
    "user_percentage": 92.30769,
    "remote_duration": 0.25,
    "remote_percentage": 7.692308,
    "total_segments": 4
  }
})");
}

// The 0.2 s gap between a and b does not split the turn, and the remote percentage is exactly 100
// because the remote duration equals the total.
TEST(TranscriptDocument, OneSpeakerOnlyGivesOneTurnAndExactlyHundredPercent) {
  const std::vector<MeetingTranscript> transcripts = {{"a", 0.0f, 0.1f, 1}, {"b", 0.3f, 1.3f, 1}, {"c", 1.3f, 1.7f, 1}};
  const MeetingTranscriptJson doc = create_json_output(transcripts, "a b c");
  ASSERT_EQ(doc.turns.size(), 1u);
  EXPECT_EQ(doc.turns[0].text, "a b c");
  EXPECT_EQ(doc.statistics.remote_duration, doc.statistics.total_duration);
  EXPECT_EQ(doc.statistics.remote_percentage, 100.0f);
  EXPECT_TRUE(std::signbit(doc.statistics.user_duration));
  EXPECT_NE(compact(transcripts).find(R"("duration":0.1,)"), std::string::npos);
  // -0.0 / total * 100 keeps the sign of the empty sum; it compares equal to 0.
  EXPECT_EQ(doc.statistics.user_percentage, 0.0f);
  EXPECT_NE(compact(transcripts).find(R"("user_duration":-0.0,"user_percentage":-0.0,)"), std::string::npos);
  EXPECT_NE(compact(transcripts).find(R"("remote_percentage":100.0,)"), std::string::npos);
}

// One grouping case: name becomes the test name, while segments_per_turn and turn_ends give each
// expected turn's sentence count and end time.
struct TurnCase {
  const char* name;
  std::vector<MeetingTranscript> transcripts;
  std::vector<std::size_t> segments_per_turn;
  std::vector<float> turn_ends;
};

class TurnGrouping : public ::testing::TestWithParam<TurnCase> {};

// A turn ends where its last sentence ends, not at its latest end, and sentence indices run on
// from 1 across turns.
TEST_P(TurnGrouping, OnlyASpeakerChangeStartsATurn) {
  const MeetingTranscriptJson doc = create_json_output(GetParam().transcripts, "");
  ASSERT_EQ(doc.turns.size(), GetParam().segments_per_turn.size());
  std::uint64_t next_index = 1;
  for (std::size_t i = 0; i < doc.turns.size(); ++i) {
    EXPECT_EQ(doc.turns[i].sentences.size(), GetParam().segments_per_turn[i]) << "turn " << i;
    EXPECT_EQ(doc.turns[i].end_time, GetParam().turn_ends[i]) << "turn " << i;
    EXPECT_EQ(doc.turns[i].start_time, doc.turns[i].sentences.front().start_time);
    for (const TranscriptSegment& s : doc.turns[i].sentences) EXPECT_EQ(s.index, next_index++);
  }
  EXPECT_EQ(doc.statistics.total_segments, GetParam().transcripts.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TurnGrouping,
    ::testing::Values(
        TurnCase{
            "UserUserRemoteUser", {{"", 0, 1, 0}, {"", 1, 2, 0}, {"", 2, 3, 1}, {"", 3, 4, 0}}, {2, 1, 1}, {2, 3, 4}},
        TurnCase{"LastEndNotLatestEnd", {{"", 0, 5, 0}, {"", 1, 2, 0}}, {2}, {2}},
        TurnCase{"GapDoesNotSplit", {{"", 0, 1, 1}, {"", 100, 101, 1}}, {2}, {101}},
        TurnCase{"OverlapAcrossSpeakers", {{"", 0, 3, 0}, {"", 1, 2, 1}, {"", 1.5f, 4, 0}}, {1, 1, 1}, {3, 2, 4}},
        TurnCase{"AnyNonZeroSpeakerIsRemote", {{"", 0, 1, 1}, {"", 1, 2, 2}}, {1, 1}, {1, 2}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Durations are summed per segment, so the overlapping span from 1 to 3 counts for both speakers:
// 3 + 2 = 5.
TEST(TranscriptDocument, OverlapsAddUpBeyondTheMeetingLength) {
  const MeetingTranscriptJson doc = create_json_output({{"", 0, 3, 0}, {"", 1, 3, 1}}, "");
  EXPECT_EQ(doc.statistics.total_duration, 5.0f);
  EXPECT_EQ(doc.statistics.user_duration, 3.0f);
  EXPECT_EQ(doc.statistics.remote_duration, 2.0f);
}

// Totals of -1 (end before start), 0 (zero length) and NaN all give zero percentages, and a NaN
// total prints as null.
TEST(TranscriptDocument, NonPositiveOrNanTotalGivesZeroPercentages) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& transcripts :
       std::vector<std::vector<MeetingTranscript>>{{{"", 2, 1, 0}}, {{"", 1, 1, 0}}, {{"", 0, nan, 1}}}) {
    const MeetingTranscriptJson doc = create_json_output(transcripts, "");
    EXPECT_EQ(doc.statistics.user_percentage, 0.0f);
    EXPECT_EQ(doc.statistics.remote_percentage, 0.0f);
  }
  EXPECT_NE(compact({{"", 0, nan, 1}}).find(R"("total_duration":null,)"), std::string::npos);
}

}  // namespace
}  // namespace velmora_lib::transcription
