/*
 * Table-driven tests of merge_segments, which combines the user's and the remote side's speech
 * segments, each moved by its own offset, into turns on a compacted timeline. Every case lists the
 * expected start, end, speaker and sample count of each turn, and every turn must start exactly
 * where the previous one ended. From the cases: a change of speaker appends 1 s of silence to the
 * ending turn, a pause within one side of up to 15 s is kept as silence, and a longer pause starts
 * a new turn with no silence. Two standalone tests cover the order of equal starts and the exact
 * samples.
 */
#include "src/segments/turn_merging.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velmora_lib::segments {
namespace {

// A segment whose samples all hold `mark`, one per 1/48000 s of its duration.
SpeechSegment segment(float start, float end, std::uint8_t speaker, float mark = 0.5f) {
  // Rounds the duration to the nearest sample count with +0.5, so a 1.75 s segment holds 84000
  // samples.
  const auto count = static_cast<std::size_t>((end - start) * 48000.0f + 0.5f);
  return SpeechSegment{std::vector<float>(count, mark), start, end, speaker};
}

// A frame's start time as speech detection computes it, multiplied first.
float at(int frame) { return static_cast<float>(frame) * 1440.0f / 48000.0f; }

// The expected shape of one turn. samples is a count, not the audio.
struct TurnShape {
  float start, end;
  std::uint8_t speaker;
  std::size_t samples;
};

struct MergeCase {
  const char* name;
  std::vector<SpeechSegment> user, remote;
  float user_offset, remote_offset;
  std::vector<TurnShape> turns;
};

// Each parameter is one MergeCase, and its name becomes the test's name.
class MergeSegments : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeSegments, TurnsOnTheCompactedTimeline) {
  const MergeCase& c = GetParam();
  // The case's vectors are passed as they are, so every run merges the same input.
  const std::vector<SpeechSegment> turns = merge_segments(c.user, c.remote, c.user_offset, c.remote_offset);
  ASSERT_EQ(turns.size(), c.turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    EXPECT_EQ(turns[i].start, c.turns[i].start) << "turn " << i;
    EXPECT_EQ(turns[i].end, c.turns[i].end) << "turn " << i;
    EXPECT_EQ(turns[i].speaker, c.turns[i].speaker) << "turn " << i;
    EXPECT_EQ(turns[i].samples.size(), c.turns[i].samples) << "turn " << i;
    if (i > 0) {
      EXPECT_EQ(turns[i].start, turns[i - 1].end) << "turn " << i << " starts where the last ended";
    }
  }
}

// In SpeakerChangesAddOneSecond the user's [1, 2] is followed by the remote side, so that turn
// holds 48000 samples of speech plus 48000 of silence and ends at 3.0. The remote's 1.75 s plus 1
// s then ends at 5.75. The last turn has no trailing silence. In OffsetsMoveEachSide the remote
// side, moved to 0.5 s, comes before the user, moved to 2.0 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSegments,
    ::testing::Values(
        MergeCase{"SpeakerChangesAddOneSecond",
                  {segment(1.0f, 2.0f, 0), segment(2.5f, 3.0f, 0)},
                  {segment(2.25f, 4.0f, 1)},
                  0.0f,
                  0.0f,
                  {{1.0f, 3.0f, 0, 48000 + 48000}, {3.0f, 5.75f, 1, 84000 + 48000}, {5.75f, 6.25f, 0, 24000}}},
        MergeCase{"LongPauseSplitsWithoutSilence",
                  {segment(0.5f, 1.0f, 0), segment(1.5f, 2.0f, 0), segment(20.0f, 21.0f, 0)},
                  {},
                  0.0f,
                  0.0f,
                  {{0.5f, 2.0f, 0, 24000 * 3}, {2.0f, 3.0f, 0, 48000}}},
        MergeCase{"PauseOfExactlyFifteenSecondsIsKept",
                  {segment(0.0f, 1.0f, 0), segment(16.0f, 17.0f, 0)},
                  {},
                  0.0f,
                  0.0f,
                  {{0.0f, 17.0f, 0, 48000 + 720000 + 48000}}},
        MergeCase{"PauseOfFifteenPointZeroOneSplits",
                  {segment(0.0f, 1.0f, 0), segment(16.01f, 17.01f, 0)},
                  {},
                  0.0f,
                  0.0f,
                  {{0.0f, 1.0f, 0, 48000}, {1.0f, 2.0f, 0, 48000}}},
        MergeCase{"OverlapOfOneSpeakerAddsNoSilence",
                  {},
                  {segment(0.0f, 2.0f, 1), segment(1.0f, 1.5f, 1)},
                  0.0f,
                  0.0f,
                  {{0.0f, 2.5f, 1, 96000 + 24000}}},
        MergeCase{"OverlappingSidesFollowOneAnother",
                  {segment(0.0f, 2.0f, 0)},
                  {segment(0.5f, 1.0f, 1)},
                  0.0f,
                  0.0f,
                  {{0.0f, 3.0f, 0, 96000 + 48000}, {3.0f, 3.5f, 1, 24000}}},
        MergeCase{"OffsetsMoveEachSide",
                  {segment(0.0f, 1.0f, 0)},
                  {segment(0.0f, 1.0f, 1)},
                  2.0f,
                  0.5f,
                  {{0.5f, 2.5f, 1, 48000 + 48000}, {2.5f, 3.5f, 0, 48000}}},
        // The end grows by the 32-bit gap and duration in turn: one unit in the last place
        // below 7.47, where a sum in 64 bits would give 7.47.
        MergeCase{"EndAddsGapAndDurationIn32Bits",
                  {segment(at(9), at(24), 0), segment(at(87), at(249), 0)},
                  {},
                  0.0f,
                  0.0f,
                  {{at(9), std::nextafter(7.47f, 0.0f), 0, 21600 + 90719 + 233280}}},
        MergeCase{"BothEmpty", {}, {}, 0.0f, 0.0f, {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Both segments start at 1.0 s, and the user's segment comes first.
TEST(MergeSegments, RemoteStartingWithAUserSegmentComesAfterIt) {
  const std::vector<SpeechSegment> turns =
      merge_segments({segment(1.0f, 2.0f, 0, 0.25f)}, {segment(1.0f, 1.5f, 1, -0.25f)}, 0.0f, 0.0f);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].speaker, 0);
  EXPECT_EQ(turns[1].speaker, 1);
}

TEST(MergeSegments, SamplesAreTheSegmentsWithSilenceBetween) {
  const std::vector<SpeechSegment> turns = merge_segments(
      {segment(0.0f, 0.001f, 0, 0.25f), segment(0.002f, 0.003f, 0, 0.75f)}, {segment(5.0f, 5.001f, 1, -0.5f)}, 0, 0);
  ASSERT_EQ(turns.size(), 2u);
  // 48 samples, floor(0.001 * 48000) zeros, 48 samples, then the 1 s speaker-change pause.
  const std::vector<float>& s = turns[0].samples;
  // This pause length is truncated, not rounded like the segment lengths, and it is computed in
  // float the same way as in the expected sizes.
  const auto pause = static_cast<std::size_t>((0.002f - 0.001f) * 48000.0f);
  // The first turn holds 48 samples, the pause, 48 samples, and then 1 s of silence because the
  // next turn is the remote speaker's.
  ASSERT_EQ(s.size(), 48 + pause + 48 + 48000);
  EXPECT_EQ(s[47], 0.25f);
  EXPECT_EQ(s[48], 0.0f);
  EXPECT_EQ(s[48 + pause], 0.75f);
  EXPECT_EQ(s[48 + pause + 47], 0.75f);
  EXPECT_EQ(s.back(), 0.0f);
  // The last turn gets no trailing silence, so it is exactly its segment's 48 samples.
  EXPECT_EQ(turns[1].samples, std::vector<float>(48, -0.5f));
}

}  // namespace
}  // namespace velmora_lib::segments
