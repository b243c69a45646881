// The chat commands end to end with the ONNX Runtime engine on the tiny model
// folder as it is committed (config.json, model.onnx, tokenizer.json).

#include "tests/llm/engine/tiny_model.hpp"
#include "tests/src/llm_module/llm_command_fixture.hpp"

#include <gmock/gmock.h>

namespace velmora_lib::llm_module::testing {
namespace {

using ::testing::ElementsAre;

using OnnxChat = LlmCommandFixture;

TEST_F(OnnxChat, SummaryAndFollowUpStreamTheModelsAnswers) {
  const std::string folder = llm_engine::onnx::testing::kTinyFolder.string();
  // A fresh load answers "Model loaded successfully", unlike the "already loaded" answer to a
  // repeat.
  ASSERT_EQ(call("llm_initialize", {{"modelDir", folder}}), R"(ok:"Model loaded successfully")");
  ASSERT_EQ(chat("Meeting Transcript:\n we met\n---\nSummarise."), "ok:null");
  ASSERT_EQ(chat("Meeting Transcript:\n we met\n---\nQuestion: who?"), "ok:null");
  // Each chat streams the tiny model's "Hello world!" as three chunks, once per chat.
  EXPECT_THAT(chunk_texts(), ElementsAre("Hello", " world", "!", "Hello", " world", "!"));
  const auto completes = events_named("llm-complete");
  ASSERT_EQ(completes.size(), 2u);
  const auto second = nlohmann::json::parse(completes[1].payload);
  // The second completion reports its own 3 tokens, and all_seq_len is its prompt_len plus those
  // 3.
  EXPECT_EQ(second.at("tokens_generated"), 3);
  // The event's "history" is 2 after two chats, although the full history below holds four
  // entries.
  EXPECT_EQ(second.at("history"), 2);
  EXPECT_EQ(second.at("all_seq_len"), second.at("prompt_len").get<int>() + 3);
  EXPECT_GT(second.at("ttft").get<double>(), 0.0);
  const std::string stats = call("llm_get_stats");
  ASSERT_EQ(stats.rfind("ok:", 0), 0u) << stats;
  const auto figures = nlohmann::json::parse(stats.substr(3));
  EXPECT_EQ(figures.at("kv_cache_reuse"), true) << "llm_initialize turns prefix reuse on";
  EXPECT_EQ(figures.at("generation_stopped"), true);
  EXPECT_EQ(figures.at("current_token"), 299);
  EXPECT_THAT(full_history(),
              ElementsAre("User: Meeting Transcript:\n we met\n---\nSummarise.", "Assistant: Hello world!",
                          "User: Meeting Transcript:\n we met\n---\nQuestion: who?", "Assistant: Hello world!"));
  EXPECT_EQ(call("llm_reset"), R"(ok:"Conversation history cleared")");
  ASSERT_EQ(chat("again"), "ok:null");
  // After the reset, one chat brings "history" back to 1.
  EXPECT_EQ(nlohmann::json::parse(events_named("llm-complete").back().payload).at("history"), 1);
}

TEST_F(OnnxChat, AFolderWhoseModelDoesNotFitFailsToLoad) {
  auto config = llm_engine::onnx::testing::tiny_config();
  // model_file points at a variant file in place of the committed model.onnx.
  config["model_file"] = (llm_engine::onnx::testing::kVariantFolder / "missing_present.onnx").string();
  llm_engine::onnx::testing::TinyModelFolder folder(config);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("llm_initialize", {{"modelDir", folder.folder().string()}}), "err:Failed to load model");
  // The load fails, and the engine's stderr is expected to name "present.1.value".
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("present.1.value"));
  // The failed load leaves no model, so chat still refuses.
  EXPECT_EQ(chat("hi"), "err:LLM not initialized");
}

}  // namespace
}  // namespace velmora_lib::llm_module::testing
