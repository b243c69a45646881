// The ONNX Runtime engine on the tiny model: the answer loop and its stops, the
// counters, chunked prefill, prefix reuse, reset, and the context limit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/llm/engine/tiny_model.hpp"
#include "text/tokenizer/encoder.hpp"

namespace llm_engine::onnx::testing {
namespace {

// The two stop ids: kImEnd ends a chat turn, and kEndOfText ends the "q" answer below.
constexpr int kImEnd = 299;
constexpr int kEndOfText = 297;

// Drops the chat template so prompts reach the model as typed; the object check keeps a non-object
// patch from replacing the whole config.
nlohmann::json raw_config(nlohmann::json changes = nlohmann::json::object()) {
  auto config = tiny_config();
  config["chat_template"] = "none";
  if (changes.is_object()) config.merge_patch(changes);
  return config;
}

TEST(OnnxEngine, AnswersAChatPromptAndFillsTheContext) {
  TinyModelFolder folder;
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  EXPECT_EQ(answer(*llm, "hi"), "Hello world!");
  const auto* context = llm->getContext();
  auto encoder = talvex::tokenizer::Encoder::from_file(kTinyFolder / "tokenizer.json");
  ASSERT_TRUE(encoder);
  const auto prompt = encoder->encode(
      "<|im_start|>system\nYou are a test.<|im_end|>\n<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n");
  EXPECT_EQ(context->prompt_len, static_cast<int>(prompt->size()));
  EXPECT_EQ(context->gen_seq_len, 3);
  EXPECT_EQ(context->all_seq_len, context->prompt_len + 3);
  EXPECT_EQ(context->current_token, kImEnd) << "the stop token is picked but not shown";
  // Index 0 is load time, index 3 prefill and index 4 decode.
  EXPECT_GT(context->timings_us[0], 0) << "load";
  EXPECT_GT(context->timings_us[3], 0) << "prefill";
  EXPECT_GT(context->timings_us[4], 0) << "decode";
  EXPECT_TRUE(llm->stoped());
  // Each answered turn adds one to the history.
  EXPECT_EQ(llm->getCurrentHistory(), 1);
}

// One stop case: generated is the expected gen_seq_len, and a last_token of -1 leaves the last
// token unchecked.
struct StopCase {
  const char* name;
  const char* prompt;
  nlohmann::json changes;
  std::string text;
  int generated;
  int last_token;
};

class OnnxEngineStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(OnnxEngineStops, EndsTheAnswerWhereItShould) {
  const StopCase& c = GetParam();
  TinyModelFolder folder(raw_config(c.changes));
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  EXPECT_EQ(answer(*llm, c.prompt), c.text);
  EXPECT_EQ(llm->getContext()->gen_seq_len, c.generated);
  if (c.last_token >= 0) {
    EXPECT_EQ(llm->getContext()->current_token, c.last_token);
  }
  EXPECT_TRUE(llm->stoped());
}

// Each row ends on a different stop: either default stop id, max_new_tokens, the context length,
// the end marker, an empty prompt, or a configured list.
INSTANTIATE_TEST_SUITE_P(
    Stops, OnnxEngineStops,
    ::testing::Values(
        StopCase{"first_stop_token", "w", {}, " word.", 2, kImEnd},
        StopCase{"second_stop_token", "q", {}, "\xC3\xA9", 2, kEndOfText},
        StopCase{"max_new_tokens", "c", {{"max_new_tokens", 5}}, " the th the th the", 5, -1},
        StopCase{"context_length", "c", {{"context_length", 4}, {"max_new_tokens", 100}}, " the th the", 3, -1},
        StopCase{"end_marker_stripped", "z", {}, "", 4, '>'},
        StopCase{"empty_message_without_template", "", {}, "", 0, -1},
        StopCase{"configured_stop_ids_only",
                 "w",
                 {{"stop_token_ids", {kEndOfText}}, {"max_new_tokens", 3}},
                 " word.",
                 3,
                 kImEnd}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(OnnxEngine, HoldsBackACharacterSplitOverTwoSteps) {
  TinyModelFolder folder(raw_config());
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  std::ostringstream discarded;
  // With no template, "q" is answered with é split over two tokens and then the stop token.
  llm->response("q", &discarded, nullptr, 0);
  std::vector<std::string> texts;
  while (!llm->stoped()) {
    llm->generate(1);
    texts.push_back(llm->getContext()->generated_text);
  }
  // After the first step nothing is shown, after the second the whole é, and the stop token adds
  // nothing.
  EXPECT_THAT(texts, ::testing::ElementsAre("", "\xC3\xA9", "\xC3\xA9"));
}

TEST(OnnxEngine, ChunkedPrefillAnswersAsOnePiece) {
  const std::string prompt = "Hello world, the words of a long enough prompt for several chunks";
  // The chunk sizes include 1, sizes that do not divide the prompt evenly, and one larger than the
  // whole prompt.
  for (int chunk : {1, 3, 4, 200}) {
    auto config = tiny_config();
    config["prefill_chunk"] = chunk;
    TinyModelFolder folder(config);
    auto llm = folder.load();
    ASSERT_TRUE(llm);
    EXPECT_EQ(answer(*llm, prompt), "Hello world!") << "chunk " << chunk;
  }
}

TEST(OnnxEngine, ReusesTheSharedPrefixAndAnswersAsFromScratch) {
  auto config = tiny_config();
  config["reuse_kv"] = true;
  TinyModelFolder folder(config);
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  EXPECT_TRUE(llm->reuse_kv());
  const std::string transcript = "Meeting Transcript:\n the words of the meeting\n---\nQuestion: ";
  EXPECT_EQ(answer(*llm, transcript + "who?"), "Hello world!");
  // The first turn has no cache to reuse.
  EXPECT_EQ(llm->getContext()->reused_prompt_len, 0);
  EXPECT_EQ(answer(*llm, transcript + "when?"), "Hello world!");
  const int reused = llm->getContext()->reused_prompt_len;
  EXPECT_GT(reused, 20) << "system prompt and transcript come from the cache";
  // The turns differ only in the question, so the reused part stays below the whole prompt.
  EXPECT_LT(reused, llm->getContext()->prompt_len);
  EXPECT_EQ(answer(*llm, transcript + "when?"), "Hello world!") << "the same prompt again";
  // The same prompt again reuses all but one position, so one position still runs through the
  // model.
  EXPECT_EQ(llm->getContext()->reused_prompt_len, llm->getContext()->prompt_len - 1);
  EXPECT_EQ(llm->getCurrentHistory(), 3);
}

TEST(OnnxEngine, WithoutReuseEveryTurnStartsFromAnEmptyCache) {
  TinyModelFolder folder;
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  EXPECT_FALSE(llm->reuse_kv());
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_EQ(answer(*llm, "again"), "Hello world!") << turn;
    EXPECT_EQ(llm->getContext()->reused_prompt_len, 0);
  }
}

TEST(OnnxEngine, ResetClearsTheCacheAndTheHistory) {
  auto config = tiny_config();
  config["reuse_kv"] = true;
  TinyModelFolder folder(config);
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  EXPECT_EQ(answer(*llm, "first"), "Hello world!");
  // After reset, generate_init starts a turn with the end marker "</s>", but no prompt is fed
  // before the checks below.
  llm->reset();
  llm->generate_init(nullptr, "</s>");
  EXPECT_EQ(llm->getCurrentHistory(), 0);
  EXPECT_TRUE(llm->stoped());
  EXPECT_EQ(llm->getContext()->generated_text, "");
  EXPECT_EQ(answer(*llm, "first"), "Hello world!");
  // Even with reuse_kv on, the cleared cache gives the next turn nothing to reuse.
  EXPECT_EQ(llm->getContext()->reused_prompt_len, 0);
  EXPECT_EQ(llm->getCurrentHistory(), 1);
}

TEST(OnnxEngine, PromptLongerThanTheContextIsCutAndStillAnswered) {
  TinyModelFolder folder;  // context 64, 16 new tokens
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  std::string long_prompt = "Start.";
  for (int i = 0; i < 40; ++i) long_prompt += " the word";
  long_prompt += " Question?";
  EXPECT_EQ(answer(*llm, long_prompt), "Hello world!");
  // The 43 tokens of the template leave the budget of 48 no room for the cut message:
  // it takes half of the 21 positions that the context leaves.
  EXPECT_EQ(llm->getContext()->prompt_len, 53);
  // However the prompt was cut, prompt and answer together stay within the context of 64.
  EXPECT_LE(llm->getContext()->all_seq_len, 64);
}

TEST(OnnxEngine, SamplingIsReproducibleForASeed) {
  const auto sampled = [](std::uint64_t seed) {
    TinyModelFolder folder(
        raw_config({{"max_new_tokens", 12}, {"search", {{"do_sample", true}, {"temperature", 3.0}, {"seed", seed}}}}));
    auto llm = folder.load();
    EXPECT_TRUE(llm);
    return llm ? answer(*llm, "c") : std::string();
  };
  const std::string first = sampled(1);
  EXPECT_EQ(sampled(1), first);
  EXPECT_NE(sampled(2), first);
}

TEST(OnnxEngine, Float16CacheAndLogitsGiveTheSameAnswer) {
  auto config = tiny_config();
  config["model_file"] = (kVariantFolder / "float16.onnx").string();
  TinyModelFolder folder(config);
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  // Asked twice, so a second turn on the same engine also runs on float16 cache and logits.
  EXPECT_EQ(answer(*llm, "hi"), "Hello world!");
  EXPECT_EQ(answer(*llm, "hi"), "Hello world!");
}

TEST(OnnxEngine, ResponseWithACountGeneratesAndWritesTheStream) {
  TinyModelFolder folder;
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  std::ostringstream out;
  // A count of 2 makes response generate two steps and write their text, "Hello world", to the
  // stream.
  llm->response("hi", &out, nullptr, 2);
  EXPECT_EQ(out.str(), "Hello world");
  EXPECT_FALSE(llm->stoped());
  // generate continues the same turn until the stop token, well within the 10 steps allowed.
  llm->generate(10);
  EXPECT_EQ(llm->getContext()->generated_text, "Hello world!");
  EXPECT_TRUE(llm->stoped());
}

}  // namespace
}  // namespace llm_engine::onnx::testing
