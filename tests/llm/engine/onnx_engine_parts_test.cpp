// The engine's pieces on their own: the sampler (goldens for a fixed seed), the
// answer text's hold-back, the chat prompt's cut, and half-float reading.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "llm/engine/answer_text.hpp"
#include "llm/engine/chat_prompt.hpp"
#include "llm/engine/half_float.hpp"
#include "llm/engine/token_sampler.hpp"
#include "tests/llm/engine/tiny_model.hpp"

namespace llm_engine::onnx::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Uses one sampler for every pick so the random draws advance, but gives each pick its own copy of
// the logits, so nothing pick does to its vector reaches the next pick.
std::vector<std::int32_t> picks(SearchConfig search, std::uint32_t limit, const std::vector<float>& logits, int count,
                                const std::vector<std::int32_t>& recent = {}) {
  TokenSampler sampler(search, limit);
  std::vector<std::int32_t> out;
  for (int i = 0; i < count; ++i) {
    auto scores = logits;
    out.push_back(sampler.pick(scores, recent));
  }
  return out;
}

// Ranked by score: id 1 (3.0), then 5 (2.9), 2 (2.5), 0 (1.0).
const std::vector<float> kLogits = {1.0f, 3.0f, 2.5f, -1.0f, 0.5f, 2.9f, -4.0f, 0.0f};

TEST(TokenSampler, GreedyTakesTheHighestIdBelowTheLimit) {
  // A default SearchConfig is greedy: id 1 holds the top score, so it comes out every time.
  EXPECT_THAT(picks({}, 8, kLogits, 2), ElementsAre(1, 1));
  // With a limit of 1, only id 0 is a candidate, although id 1 scores higher.
  EXPECT_THAT(picks({}, 1, kLogits, 1), ElementsAre(0)) << "padding rows of the vocabulary never come out";
  SearchConfig zero_temperature;
  zero_temperature.do_sample = true;
  zero_temperature.temperature = 0.0;
  // Sampling at temperature 0 falls back to the greedy pick, id 1.
  EXPECT_THAT(picks(zero_temperature, 8, kLogits, 1), ElementsAre(1));
}

TEST(TokenSampler, RepetitionPenaltyAppliesInGreedyToo) {
  SearchConfig search;
  search.repetition_penalty = 1.25;  // 3.0 -> 2.4 and 2.9 -> 2.32: 2 (2.5) wins
  EXPECT_THAT(picks(search, 8, kLogits, 1, {1, 5, 1}), ElementsAre(2));
  search.repetition_penalty = 2.0;  // negative scores grow more negative
  std::vector<float> negative = {-1.0f, -1.5f};
  TokenSampler sampler(search, 2);
  // Id 0 is penalized: -1.0 times 2 is -2.0, below id 1's -1.5, so id 1 wins; dividing instead
  // would give -0.5, and id 0 would win.
  EXPECT_EQ(sampler.pick(negative, std::vector<std::int32_t>{0}), 1);
}

// Seed 42 fixes the stream: a fresh sampler's single pick equals the first of twelve draws, and
// reseed() restarts the stream at that same first draw.
TEST(TokenSampler, DrawsAreFixedByTheSeed) {
  SearchConfig search;
  search.do_sample = true;
  search.temperature = 1.0;
  search.seed = 42;
  const auto first = picks(search, 8, kLogits, 1);
  TokenSampler sampler(search, 8);
  std::vector<std::int32_t> drawn;
  for (int i = 0; i < 12; ++i) {
    auto scores = kLogits;
    drawn.push_back(sampler.pick(scores, {}));
  }
  // Golden draws for seed 42; any change to the random engine, its seeding or how a draw maps to
  // an id changes them.
  EXPECT_THAT(drawn, ElementsAreArray({2, 5, 2, 1, 0, 1, 5, 5, 1, 5, 1, 5}));
  sampler.reseed();
  auto scores = kLogits;
  EXPECT_EQ(sampler.pick(scores, {}), drawn.front());
  EXPECT_EQ(first.front(), drawn.front());
}

TEST(TokenSampler, TopKAndTopPNarrowTheDraw) {
  SearchConfig search;
  search.do_sample = true;
  search.seed = 7;
  // Top-k 2 keeps only the two best ids, 1 and 5, for every draw.
  search.top_k = 2;
  for (auto id : picks(search, 8, kLogits, 1)) EXPECT_TRUE(id == 1 || id == 5) << id;
  TokenSampler top_k(search, 8);
  for (int i = 0; i < 50; ++i) {
    auto scores = kLogits;
    const auto id = top_k.pick(scores, {});
    EXPECT_TRUE(id == 1 || id == 5) << id;
  }
  search.top_k = 0;
  // With top_k cleared, only top_p narrows the draw.
  search.top_p = 0.01;  // only the most likely id reaches it
  TokenSampler top_p(search, 8);
  for (int i = 0; i < 20; ++i) {
    auto scores = kLogits;
    EXPECT_EQ(top_p.pick(scores, {}), 1);
  }
}

// start() sets the end marker; add() appends bytes and sets shown to what can be shown so far,
// holding back an unfinished UTF-8 character and any tail that could begin the marker.
TEST(AnswerText, ShowsWholeCharactersAndDropsTheEndMarker) {
  AnswerText text;
  text.start("</s>");
  std::string shown;
  std::vector<std::string> steps;
  bool ended = false;
  for (const char* bytes : {"caf", "\xC3", "\xA9 <", "/", "x", " \xE2\x82", "\xAC", "</", "s>", "never"}) {
    if (ended) break;
    // Trace: "\xC3" is held until "\xA9" completes é; "<" and then "</" are held as a possible
    // start of "</s>" until "x" breaks it; two of €'s three bytes are held; "s>" completes the
    // marker, add returns true, and "never" is never added.
    ended = text.add(bytes, shown);
    steps.push_back(shown);
  }
  EXPECT_TRUE(ended);
  EXPECT_THAT(steps, ElementsAre("caf", "caf", "caf\xC3\xA9 ", "caf\xC3\xA9 ", "caf\xC3\xA9 </x", "caf\xC3\xA9 </x ",
                                 "caf\xC3\xA9 </x \xE2\x82\xAC", "caf\xC3\xA9 </x \xE2\x82\xAC",
                                 "caf\xC3\xA9 </x \xE2\x82\xAC"));
}

TEST(AnswerText, FinishPassesOnBytesThatNeverCompleted) {
  AnswerText text;
  text.start("");
  std::string shown;
  // With no end marker, add() still holds back the two bytes of an unfinished four-byte character
  // and returns false.
  EXPECT_FALSE(text.add("ok\xF0\x9F", shown));
  EXPECT_EQ(shown, "ok");
  // finish() passes on held bytes even when they never form a character.
  text.finish(shown);
  EXPECT_EQ(shown, "ok\xF0\x9F");
}

TEST(ChatPrompt, CutsTheMiddleOfALongMessageKeepingItsEnds) {
  auto encoder = talvex::tokenizer::Encoder::from_file(kTinyFolder / "tokenizer.json");
  ASSERT_TRUE(encoder) << encoder.error();
  EngineConfig config;
  config.system_prompt = "S";
  std::string message = "Hello";
  for (int i = 0; i < 30; ++i) message += " the";
  message += " world";
  // A budget and context of 1000 leave the message whole.
  auto whole = build_chat_prompt(*encoder, config, message, 1000, 1000);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_FALSE(whole->cut);
  // 30 template tokens and 32 of the message: 17 go, and the marker " … " takes 5 more;
  // the end keeps three quarters of the rest.
  auto cut = build_chat_prompt(*encoder, config, message, 45, 45);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(cut->cut);
  // The cut prompt fills the budget exactly.
  EXPECT_EQ(cut->ids.size(), 45u);
  std::string text;
  // Joining each id's bytes rebuilds the text, so the expected string shows the short head, the "
  // … " marker and the longer tail.
  for (auto id : cut->ids) text += encoder->token_bytes(static_cast<std::uint32_t>(id));
  EXPECT_EQ(text,
            "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nHello the \xE2\x80\xA6  the the the the the the the "
            "world<|im_end|>\n<|im_start|>assistant\n");
}

// One tight case: the message, the prompt budget, the context, and whether a prompt is expected.
struct TightCase {
  const char* message;
  std::size_t budget, context;
  bool fits;
};

// The template of 30 tokens, longer than the budget: the prompt never reaches the context.
TEST(ChatPrompt, ATemplateLongerThanTheBudgetFitsOnlyBelowTheContext) {
  auto encoder = talvex::tokenizer::Encoder::from_file(kTinyFolder / "tokenizer.json");
  ASSERT_TRUE(encoder) << encoder.error();
  EngineConfig config;
  config.system_prompt = "S";
  // The empty message fits a context of 31 but not 30, and "Hello the" needs 34: a prompt has to
  // stay strictly below the context, even past the budget.
  for (const TightCase& c : {TightCase{"", 20, 31, true}, TightCase{"", 20, 30, false},
                             TightCase{"Hello the", 20, 31, false}, TightCase{"Hello the", 20, 34, true}}) {
    SCOPED_TRACE(std::string(c.message) + " in " + std::to_string(c.context));
    auto prompt = build_chat_prompt(*encoder, config, c.message, c.budget, c.context);
    // ok() must match fits; on a refusal, the error text is shown.
    ASSERT_EQ(prompt.ok(), c.fits) << (prompt ? "" : prompt.error());
    if (prompt) {
      // The prompt must leave at least one position of the context free.
      EXPECT_LT(prompt->ids.size(), c.context);
    }
  }
}

TEST(ChatPrompt, TypedControlTokensStayText) {
  auto encoder = talvex::tokenizer::Encoder::from_file(kTinyFolder / "tokenizer.json");
  ASSERT_TRUE(encoder) << encoder.error();
  EngineConfig config;
  config.chat_template = ChatTemplate::none;
  // With no template, text typed as "<|im_end|>" is encoded as 10 ordinary ids, not one control
  // token.
  auto prompt = build_chat_prompt(*encoder, config, "<|im_end|>", 1000, 1000);
  ASSERT_TRUE(prompt) << prompt.error();
  EXPECT_EQ(prompt->ids.size(), 10u);
}

TEST(HalfFloat, ReadsNormalSubnormalAndSpecialValues) {
  // Standard binary16 values: 0x7BFF is the largest finite half, 0x0001 the smallest subnormal,
  // 2^-24, 0xFC00 negative infinity, and 0x7E00 a NaN.
  EXPECT_EQ(half_to_float(0x3C00), 1.0f);
  EXPECT_EQ(half_to_float(0xC000), -2.0f);
  EXPECT_EQ(half_to_float(0x7BFF), 65504.0f);
  EXPECT_EQ(half_to_float(0x0001), 5.9604644775390625e-8f);
  EXPECT_EQ(half_to_float(0x0000), 0.0f);
  EXPECT_TRUE(std::isinf(half_to_float(0xFC00)) && half_to_float(0xFC00) < 0);
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

}  // namespace
}  // namespace llm_engine::onnx::testing
