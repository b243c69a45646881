/*
 * Tests greedy_decode, which walks encoder frames calling a joint step with the frame, the last
 * emitted token and two decoder states. It takes the highest token score and the highest duration
 * score from the returned vector. A scripted joint replays fixed (token, duration) answers and
 * logs every call, so the tests can check which frames were visited. They also check which tokens,
 * durations and frame indices were kept and which state reached each call. Further tests cover the
 * cap of ten emissions per frame, ties going to the higher index, and the error text for short
 * scores or a failed state.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "speech/asr/tdt/model.hpp"

namespace {

using talvex::model_tdt::DecoderState;
using talvex::model_tdt::greedy_decode;
using talvex::model_tdt::JointOutput;
using talvex::model_tdt::kBlankId;
using talvex::model_tdt::kVocabSize;

// Duration scores follow the kVocabSize token scores, so durations 0 to 4 are indexable.
constexpr std::size_t kDurations = 5;

struct Step {
  int token;
  std::size_t duration;
};

// A joint network that answers its n-th call with script[n] (blank, duration
// 0 once the script is used up) and records what it was given. With no
// duration scores it answers the token scores alone.
struct ScriptedJoint {
  std::vector<Step> script;
  // Appended on every call, so its size minus one is the index of the current call.
  std::vector<std::pair<std::size_t, std::int32_t>> calls;  // (frame, last token)
  // Set to 0 to produce only token scores, as a joint without duration outputs would.
  std::size_t durations = kDurations;

  talvex::model_tdt::JointStep step() {
    return [this](std::size_t frame, std::int32_t last, const DecoderState& s1,
                  const DecoderState&) -> talvex::error::Result<JointOutput> {
      calls.emplace_back(frame, last);
      const std::size_t n = calls.size() - 1;
      const Step s = n < script.size() ? script[n] : Step{kBlankId, 0};
      JointOutput out;
      // All other scores stay 0, so the scripted token and duration are each the unique maximum.
      out.scores.assign(kVocabSize + durations, 0.0F);
      out.scores[static_cast<std::size_t>(s.token)] = 1.0F;
      if (durations > 0) out.scores[kVocabSize + s.duration] = 1.0F;
      // state_1 comes back with values[0] one higher than the input, so the caller can tell
      // whether a returned state was kept.
      DecoderState next = s1;
      next.values[0] += 1.0F;  // counts the runs
      out.state_1 = next;
      out.state_2 = s1;
      return out;
    };
  }
};

TEST(GreedyDecode, FrameAdvanceRules) {
  struct Case {
    const char* name;
    std::size_t frames;
    std::vector<Step> script;
    std::vector<std::size_t> visited_frames;
    std::vector<std::int64_t> tokens;
  };
  // A blank as the very first call advances by 1 even with duration 3, while a blank after
  // emissions advances by its duration. A blank with duration 0 still advances by 1. An emission
  // stays on its frame whatever its duration, and a jump beyond the last frame ends decoding.
  const Case cases[] = {
      {"first-step blank with duration 3 advances by 1", 3, {{kBlankId, 3}}, {0, 1, 2}, {}},
      {"blank duration 3 after two emissions advances by 3",
       5,
       {{7, 0}, {8, 0}, {kBlankId, 3}},
       {0, 0, 0, 3, 4},
       {7, 8}},
      {"blank duration 0 after an emission advances by 1", 2, {{7, 2}, {kBlankId, 0}}, {0, 0, 1}, {7}},
      {"an emission keeps the frame", 1, {{7, 4}, {7, 4}, {kBlankId, 1}}, {0, 0, 0}, {7, 7}},
      {"a jump past the end stops", 2, {{7, 0}, {kBlankId, 4}}, {0, 0}, {7}},
  };
  for (const auto& c : cases) {
    // Leaving durations out of the brace list keeps kDurations.
    ScriptedJoint joint{c.script, {}};
    auto decoded = greedy_decode(c.frames, joint.step());
    ASSERT_TRUE(decoded.ok()) << c.name;
    std::vector<std::size_t> visited;
    for (const auto& call : joint.calls) visited.push_back(call.first);
    EXPECT_EQ(visited, c.visited_frames) << c.name;
    EXPECT_EQ(decoded->token_ids, c.tokens) << c.name;
  }
}

TEST(GreedyDecode, JointWithoutDurationScoresGivesDurationZero) {
  // Scores are only kVocabSize long, so every emission records duration 0.
  ScriptedJoint joint{{{7, 0}, {8, 0}, {kBlankId, 0}}, {}, 0};
  auto decoded = greedy_decode(2, joint.step());
  ASSERT_TRUE(decoded.ok()) << decoded.error().display();
  EXPECT_EQ(decoded->token_ids, (std::vector<std::int64_t>{7, 8}));
  EXPECT_EQ(decoded->durations, (std::vector<std::size_t>{0, 0}));
  // The blank after the two emissions has duration 0, so it advances by 1.
  std::vector<std::size_t> visited;
  for (const auto& call : joint.calls) visited.push_back(call.first);
  EXPECT_EQ(visited, (std::vector<std::size_t>{0, 0, 0, 1}));
}

TEST(GreedyDecode, TenEmissionsMoveToNextFrame) {
  // No blank appears in the first eleven calls, so only the per-frame cap moves the eleventh
  // emission to frame 1; the twelfth call falls past the script and gets a blank with duration 0.
  ScriptedJoint joint{std::vector<Step>(11, Step{5, 0}), {}};
  auto decoded = greedy_decode(2, joint.step());
  ASSERT_TRUE(decoded.ok());
  // Ten on frame 0, the eleventh on frame 1, then a blank ends frame 1.
  ASSERT_EQ(decoded->frame_indices.size(), 11U);
  EXPECT_EQ(decoded->frame_indices[9], 0U);
  EXPECT_EQ(decoded->frame_indices[10], 1U);
}

TEST(GreedyDecode, PassesLastTokenAndKeepsStatesOnBlank) {
  ScriptedJoint joint{{{3, 1}, {kBlankId, 0}, {4, 2}, {kBlankId, 0}}, {}};
  std::vector<float> first_values_seen;
  auto inner = joint.step();
  // The wrapper records s1.values[0] as each call receives it, before the scripted joint runs.
  auto decoded =
      greedy_decode(2, [&](std::size_t t, std::int32_t last, const DecoderState& s1, const DecoderState& s2) {
        first_values_seen.push_back(s1.values[0]);
        return inner(t, last, s1, s2);
      });
  ASSERT_TRUE(decoded.ok());
  // The first call sees kBlankId as the last token. The blank with duration 0 moves to frame 1 but
  // keeps 3 as the last token until 4 is emitted.
  const std::vector<std::pair<std::size_t, std::int32_t>> calls = {{0, kBlankId}, {0, 3}, {1, 3}, {1, 4}};
  EXPECT_EQ(joint.calls, calls);
  // The state advances only on emissions: 0, 1 (after 3), 1 (blank kept it), 2.
  EXPECT_EQ(first_values_seen, (std::vector<float>{0, 1, 1, 2}));
  // Durations are kept only for emissions, taken from the script: 1 for token 3 and 2 for token 4.
  EXPECT_EQ(decoded->durations, (std::vector<std::size_t>{1, 2}));
}

TEST(GreedyDecode, TiesChooseHigherIndex) {
  // Tokens 10 and 20 tie at 2.0 and durations 1 and 3 tie at 1.0, so 20 and 3 must win; once 20 is
  // emitted, blank scores highest.
  auto decoded = greedy_decode(1,
                               [](std::size_t, std::int32_t last, const DecoderState& s1,
                                  const DecoderState& s2) -> talvex::error::Result<JointOutput> {
                                 JointOutput out;
                                 out.scores.assign(kVocabSize + kDurations, -1.0F);
                                 if (last == kBlankId) {
                                   out.scores[10] = out.scores[20] = 2.0F;  // token tie: 20
                                   out.scores[kVocabSize + 1] = out.scores[kVocabSize + 3] = 1.0F;
                                 } else {
                                   out.scores[kBlankId] = 5.0F;
                                 }
                                 out.state_1 = s1;
                                 out.state_2 = s2;
                                 return out;
                               });
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->token_ids, (std::vector<std::int64_t>{20}));
  EXPECT_EQ(decoded->durations, (std::vector<std::size_t>{3}));
}

TEST(GreedyDecode, Errors) {
  // The message shows at least kVocabSize values are required, here 8193, and this joint returns
  // one fewer.
  auto short_scores = greedy_decode(
      1, [](std::size_t, std::int32_t, const DecoderState&, const DecoderState&) -> talvex::error::Result<JointOutput> {
        JointOutput out;
        out.scores.assign(kVocabSize - 1, 0.0F);
        return out;
      });
  ASSERT_FALSE(short_scores.ok());
  EXPECT_EQ(short_scores.error().display(),
            "Model error: Expected at least 8193 joint output values (token scores, then duration scores), got 8192");

  auto bad_state = greedy_decode(
      1,
      [](std::size_t, std::int32_t, const DecoderState&, const DecoderState& s2) -> talvex::error::Result<JointOutput> {
        JointOutput out;
        // One value past the token scores is enough; token 1 scores highest, so the emission uses
        // state_1, whose error is wrapped with the state_h prefix.
        out.scores.assign(kVocabSize + 1, 0.0F);
        out.scores[1] = 1.0F;
        out.state_1 = talvex::error::Error::model("expected 3 dimensions, got shape: [2, 640]");
        out.state_2 = s2;
        return out;
      });
  ASSERT_FALSE(bad_state.ok());
  EXPECT_EQ(bad_state.error().display(),
            "Model error: Failed to update state_h: expected 3 dimensions, got shape: [2, 640]");
}

}  // namespace
