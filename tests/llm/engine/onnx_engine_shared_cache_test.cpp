// The shared key/value buffer of GroupQueryAttention exports (genai_config.json's
// past_present_share_buffer): the same random weights in the growing-cache layout
// and in the shared one must pick the same tokens, however the prompt is fed; the
// buffer bounds the context; and a hostile genai_config.json is refused clearly.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/llm/engine/tiny_model.hpp"

namespace llm_engine::onnx::testing {
namespace {

using ::testing::HasSubstr;

// Each turn's picked tokens, the turns answered one after another on one engine.
std::vector<std::vector<int>> picked_tokens(const nlohmann::json& config, const std::vector<std::string>& prompts,
                                            std::vector<int>* reused = nullptr) {
  // One folder and one engine serve every prompt, so with reuse_kv on, later turns can start from
  // earlier turns' cache.
  TinyModelFolder folder(config);
  auto llm = folder.load();
  // EXPECT in place of ASSERT, since gtest's ASSERT macros work only in functions that return
  // void.
  EXPECT_TRUE(llm) << config.dump();
  // An empty result makes the caller's comparison fail rather than touch a null engine.
  if (!llm) return {};
  std::vector<std::vector<int>> turns;
  for (const std::string& prompt : prompts) {
    std::ostringstream discarded;
    // With a count of 0, response only sets the turn up; the loop then takes one token per
    // generate(1) and records it.
    llm->response(prompt, &discarded, nullptr, 0);
    std::vector<int> tokens;
    // The 1000-step bound ends the loop even if the engine never reports it has stopped.
    for (int step = 0; step < 1000 && !llm->stoped(); ++step) {
      llm->generate(1);
      tokens.push_back(llm->getContext()->current_token);
    }
    turns.push_back(std::move(tokens));
    // reused_prompt_len is read after each turn, to compare how much cache each layout kept.
    if (reused != nullptr) reused->push_back(llm->getContext()->reused_prompt_len);
  }
  return turns;
}

const std::string kPrompt = "Hello world, the words of a prompt";

TEST(SharedKvBuffer, PicksTheTokensOfTheGrowingCacheWhateverTheChunk) {
  // A chunk of 200 is longer than the prompt, so the whole prompt goes in one run.
  for (int chunk : {1, 4, 200}) {
    const nlohmann::json changes = {{"prefill_chunk", chunk}};
    // The growing-cache "concat" layout gives the reference tokens for each chunk size.
    const auto expected = picked_tokens(layout_config("concat", changes), {kPrompt});
    ASSERT_EQ(expected.size(), 1u);
    // A reference of 24 tokens shows the answer ran its full length, so the shared layouts are
    // compared over every step.
    EXPECT_EQ(expected[0].size(), 24u);
    for (const char* layout : {"gqa", "gqa_lengths"})
      EXPECT_EQ(picked_tokens(layout_config(layout, changes), {kPrompt}), expected) << layout << ", chunk " << chunk;
  }
}

// With one token a chunk each prefill run has one position, so its logits are the
// whole run's: a longer chunk, cut to its last position, must pick the same tokens.
// (Quantized activations depend on the chunk; last_position_logits_test.cpp covers those.)
TEST(LastPositionLogits, ALongChunkPicksTheTokensOfOneTokenChunks) {
  for (const char* layout : {"concat", "gqa", "gqa_lengths"}) {
    // Within each layout, one-token chunks give the reference.
    const auto expected = picked_tokens(layout_config(layout, {{"prefill_chunk", 1}}), {kPrompt});
    ASSERT_EQ(expected.size(), 1u) << layout;
    EXPECT_EQ(expected[0].size(), 24u) << layout;
    for (int chunk : {3, 200})
      EXPECT_EQ(picked_tokens(layout_config(layout, {{"prefill_chunk", chunk}}), {kPrompt}), expected)
          << layout << ", chunk " << chunk;
  }
}

TEST(SharedKvBuffer, ReusedAndCutPrefixesAnswerAsTheGrowingCache) {
  // The first two turns share the kPrompt prefix, and the third, "Hello", is shorter than the
  // cached prefix, so it needs the cut.
  const std::vector<std::string> turns = {kPrompt + " who?", kPrompt + " when?", "Hello"};
  const nlohmann::json changes = {{"reuse_kv", true}};
  std::vector<int> expected_reuse;
  const auto expected = picked_tokens(layout_config("concat", changes), turns, &expected_reuse);
  std::vector<int> reuse;
  EXPECT_EQ(picked_tokens(layout_config("gqa", changes), turns, &reuse), expected);
  // The shared buffer must keep exactly as many prompt tokens as the growing cache does on each
  // turn.
  EXPECT_EQ(reuse, expected_reuse);
  ASSERT_EQ(reuse.size(), 3u);
  EXPECT_GT(reuse[1], 0) << "the second turn starts from the first turn's cache";
}

TEST(SharedKvBuffer, ItsLengthBoundsTheContext) {
  // 40 positions: the long prompt loses its middle, the answer ends at the buffer's end.
  const std::string long_prompt = kPrompt + ", and more words to fill the whole of the buffer";
  // model_file is relative and copied into the folder with its .data file; max_new_tokens of 100
  // leaves the buffer to end the answer.
  TinyModelFolder shorter(layout_config("gqa", {{"model_file", "model.onnx"}, {"max_new_tokens", 100}}));
  shorter.copy_in(kLayouts / "gqa" / "model.onnx", "model.onnx");
  shorter.copy_in(kLayouts / "gqa" / "model.onnx.data", "model.onnx.data");
  // max_length of 40 sets the shared buffer's size and so the context.
  shorter.write("genai_config.json", R"({"search": {"past_present_share_buffer": true, "max_length": 40}})");
  auto llm = shorter.load();
  ASSERT_TRUE(llm);
  std::vector<int> tokens;
  std::ostringstream discarded;
  llm->response(long_prompt, &discarded, nullptr, 0);
  for (int step = 0; step < 1000 && !llm->stoped(); ++step) {
    llm->generate(1);
    tokens.push_back(llm->getContext()->current_token);
  }
  // The answer runs until the sequence fills all 40 positions.
  EXPECT_EQ(llm->getContext()->all_seq_len, 40);
  const auto expected =
      picked_tokens(layout_config("concat", {{"context_length", 40}, {"max_new_tokens", 100}}), {long_prompt});
  EXPECT_EQ(std::vector<std::vector<int>>{tokens}, expected);
}

TEST(SharedKvBuffer, OnAModelWhoseCacheGrowsTheFirstRunFailsClearly) {
  // A growing-cache model is given the shared-buffer flag, which load() accepts.
  TinyModelFolder folder(layout_config("concat", {{"model_file", "model.onnx"}}));
  folder.copy_in(kLayouts / "concat" / "model.onnx", "model.onnx");
  folder.copy_in(kLayouts / "concat" / "model.onnx.data", "model.onnx.data");
  folder.write("genai_config.json", R"({"search": {"past_present_share_buffer": true, "max_length": 64}})");
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  std::ostringstream discarded;
  try {
    llm->response(kPrompt, &discarded, nullptr, 0);
    // Reached only if response did not throw.
    ADD_FAILURE() << "the run was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Failed to run the language model: "));
  }
  // After the failed run, the engine reports itself stopped.
  EXPECT_TRUE(llm->stoped());
}

// One genai_config.json refusal: the file text, a patch to config.json, which step refuses, the
// message, and which model is copied in.
struct GenaiRefusal {
  const char* name;
  const char* genai_config;
  nlohmann::json changes;  // to config.json
  // When true, createLLM succeeds and load() fails; when false, createLLM already returns null.
  bool at_load;            // else at creation
  std::string message;
  bool wide_heads = false;  // the tiny table model with 4096 key/value heads in place of the gqa one
};

class GenaiConfigRefused : public ::testing::TestWithParam<GenaiRefusal> {};

// Each row checks both that the engine never loads and which step refused it.
TEST_P(GenaiConfigRefused, SaysWhyOnStandardError) {
  const GenaiRefusal& c = GetParam();
  TinyModelFolder folder(layout_config("gqa", c.changes));
  if (c.wide_heads) {
    // This variant is a single file, so no .data file is copied.
    folder.copy_in(kVariantFolder / "wide_heads.onnx", "model.onnx");
  } else {
    folder.copy_in(kLayouts / "gqa" / "model.onnx", "model.onnx");
    folder.copy_in(kLayouts / "gqa" / "model.onnx.data", "model.onnx.data");
  }
  folder.write("genai_config.json", c.genai_config);
  ::testing::internal::CaptureStderr();
  LlmPtr llm(MNN::Transformer::Llm::createLLM(folder.config_path().string()));
  // load() runs only if creation gave an engine.
  const bool loaded = llm && llm->load();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loaded);
  // Comparing to at_load pins the refusal to the stated step, with the captured text shown on
  // failure.
  EXPECT_EQ(llm != nullptr, c.at_load) << said;
  EXPECT_THAT(said, HasSubstr(c.message));
}

// Points model_file at the model copied into the test folder.
const nlohmann::json kInFolder = {{"model_file", "model.onnx"}};

// Size and type faults are found at creation; the head count and the buffer's size in memory are
// refused only at load, once the model has been opened.
INSTANTIATE_TEST_SUITE_P(
    Folders, GenaiConfigRefused,
    ::testing::Values(GenaiRefusal{"absurd_max_length",
                                   R"({"search": {"past_present_share_buffer": true, "max_length": 4294967296}})",
                                   kInFolder, false,
                                   "config key \"max_length\" must be a whole number from 1 to 1048576"},
                      GenaiRefusal{"context_length_not_a_number", R"({"model": {"context_length": "long"}})", kInFolder,
                                   false, "config key \"context_length\" must be a whole number from 1 to 1048576"},
                      GenaiRefusal{"share_flag_not_a_flag", R"({"search": {"past_present_share_buffer": "yes"}})",
                                   kInFolder, false, "config key \"past_present_share_buffer\" must be true or false"},
                      GenaiRefusal{"shared_without_a_length", R"({"search": {"past_present_share_buffer": true}})",
                                   kInFolder, false, "past_present_share_buffer needs"},
                      GenaiRefusal{"search_not_an_object", R"({"search": [1]})", kInFolder, false,
                                   "config key \"search\" must be an object"},
                      GenaiRefusal{"not_json", "{", kInFolder, false, "genai_config.json is not a JSON object"},
                      GenaiRefusal{"sizes_differ_from_config_json",
                                   R"({"model": {"decoder": {"num_hidden_layers": 3}}})",
                                   {{"model_file", "model.onnx"}, {"kv", {{"num_hidden_layers", 2}}}},
                                   false,
                                   "config.json names 2 layers, genai_config.json 3"},
                      GenaiRefusal{"heads_differ_from_the_model",
                                   R"({"model": {"decoder": {"num_key_value_heads": 3}},
                         "search": {"past_present_share_buffer": true, "max_length": 64}})",
                                   kInFolder, true, "the configuration names 3 key/value heads, the model has 2"},
                      GenaiRefusal{"buffer_too_large",
                                   R"({"search": {"past_present_share_buffer": true, "max_length": 1048576}})",
                                   {{"model_file", "model.onnx"}, {"context_length", 1048576}},
                                   true,
                                   "more than the 4096 MiB allowed",
                                   true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace llm_engine::onnx::testing
