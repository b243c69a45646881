/*
 * Tests the C++ Llm binding against a scripted engine that records each engine call as text and
 * replays scripted pieces. Each test builds an Llm from a ScriptedModel folder or config path and
 * starts response_stream on the fixture's TaskRuntime. drain turns everything the receiver yields
 * into labelled strings, so a whole message sequence can be compared at once. model.count then
 * shows which engine calls were made and how often, including that rejected input never reaches
 * the engine. The last test checks the stream channel's capacity directly through
 * common::make_channel.
 */
#include "llm/binding/llm.hpp"

#include "tests/llm/engine/scripted_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace {

using llm::llm::Llm;
using llm::llm::StreamMessage;
using llm_engine::scripted::testing::Script;
using llm_engine::scripted::testing::ScriptedModel;
using ::testing::ElementsAre;

using Kind = StreamMessage::Kind;

// Messages as "token:<text>", "done", "error:<text>".
std::vector<std::string> drain(llm::llm::StreamReceiver& stream) {
  std::vector<std::string> out;
  // Loops until recv answers an empty value, so the result holds every message the stream
  // produced, its final done or error included.
  while (auto message = stream.recv()) {
    switch (message->kind) {
      case Kind::token:
        out.push_back("token:" + message->text);
        break;
      case Kind::done:
        out.push_back("done");
        break;
      case Kind::error:
        out.push_back("error:" + message->text);
        break;
    }
  }
  return out;
}

// The runtime runs the workers behind every response_stream in a test;
// ReleasedReceiverStopsTheGeneration shuts it down to wait for them.
struct LlmBinding : ::testing::Test {
  common::TaskRuntime runtime{2, 2};

  static Llm create(const ScriptedModel& model) {
    auto created = Llm::create(model.folder().string());
    // On failure the test is marked failed with the binding's error text before value() is taken.
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error());
    return std::move(created).value();
  }
};

// A folder and the config file itself must both reach the engine as the same config path, so that
// path is logged twice.
TEST_F(LlmBinding, CreationChoosesTheConfigurationFile) {
  ScriptedModel model;
  {
    auto from_folder = Llm::create(model.folder().string());
    ASSERT_TRUE(from_folder.ok());
    auto from_file = Llm::create(model.config_path());
    ASSERT_TRUE(from_file.ok());
  }
  EXPECT_EQ(model.count("createLLM " + model.config_path()), 2u);
  EXPECT_EQ(model.count("destroy"), 2u) << "each wrapper releases its instance";
  EXPECT_TRUE(std::filesystem::is_directory("tmp")) << "the engine's scratch folder";
}

TEST_F(LlmBinding, CreationFailures) {
  ScriptedModel empty_folder;
  // With config.json removed the folder still exists, so its case fails inside the engine rather
  // than at the not-found check.
  std::filesystem::remove(empty_folder.config_path());
  ScriptedModel refusing(Script{{"create", "refuse"}});
  const std::string missing = (empty_folder.folder() / "nothing").string();
  struct Case {
    std::string path;
    std::string message;
  };
  // The three-argument string keeps the NUL at index 1, which a C string would drop; the error
  // reports that index.
  const std::vector<Case> cases = {
      {missing, "Config file not found: '" + missing + "'. If passing a folder, ensure it contains 'config.json'"},
      {empty_folder.folder().string(), "Failed to create LLM"},  // the folder itself goes to the engine
      {refusing.folder().string(), "Failed to create LLM"},
      {std::string("a\0b", 3), "Invalid config path: nul byte found in provided data at position: 1"},
  };
  for (const auto& c : cases) {
    auto created = Llm::create(c.path);
    ASSERT_FALSE(created.ok()) << c.path;
    EXPECT_EQ(created.error(), c.message);
  }
}

TEST_F(LlmBinding, StreamCarriesEachPieceThenDone) {
  // The empty second piece yields no token message. The response_text "<think/>" appears in the
  // generated string but is never streamed.
  ScriptedModel model(Script{{"response_text", "<think/>"}, {"pieces", {"Hel", "", "lo"}}});
  auto llm = create(model);
  auto stream = llm.response_stream(runtime, "Hi there");
  EXPECT_THAT(drain(stream), ElementsAre("token:Hel", "token:lo", "done"));
  EXPECT_EQ(llm.get_generated_string(), "<think/>Hello");
  EXPECT_EQ(model.count("response Hi there os=stream end=null max=0"), 1u);
}

// The prompt is checked before any engine call, so the stream carries the error alone, with no
// done after it.
TEST_F(LlmBinding, PromptWithNulByteGivesOnlyAnError) {
  ScriptedModel model(Script{{"pieces", {"a"}}});
  auto llm = create(model);
  auto stream = llm.response_stream(runtime, std::string("a\0b", 3));
  EXPECT_THAT(drain(stream), ElementsAre("error:Invalid prompt: nul byte found in provided data at position: 1"));
  EXPECT_EQ(model.count("response"), 0u);
}

// Trace: "caf" goes out whole. The lone lead byte C3 is held back, so its piece yields an empty
// token. A9 and a space finish é and go out together with the held byte. FF can start no character
// and becomes U+FFFD (EF BF BD). F0 9F is held back, giving another empty token, and at the end
// the unfinished leftover becomes one U+FFFD. Unlike an empty piece, a piece whose bytes are all
// held back still gives a token message.
TEST_F(LlmBinding, SplitCharactersAreCarriedOverAndRepairedAtTheEnd) {
  const nlohmann::json pieces = nlohmann::json::array(
      {"caf", {0xC3}, {0xA9, ' '}, {0xFF}, {0xF0, 0x9F}});  // é split, a stray byte, an unfinished emoji
  ScriptedModel model(Script{{"pieces", pieces}});
  auto llm = create(model);
  auto stream = llm.response_stream(runtime, "q");
  EXPECT_THAT(drain(stream), ElementsAre("token:caf", "token:", "token:\xC3\xA9 ", "token:\xEF\xBF\xBD",
                                         "token:", "token:\xEF\xBF\xBD", "done"));
  EXPECT_EQ(llm.get_generated_string(), "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(LlmBinding, EngineFailureEndsTheStreamWithAnError) {
  // Only the third generate call throws, so two tokens arrive first. The error takes the place of
  // done.
  ScriptedModel model(Script{{"pieces", {"a", "b", "c"}}, {"throw_on", {{"generate", 3}}}});
  auto llm = create(model);
  auto stream = llm.response_stream(runtime, "q");
  EXPECT_THAT(drain(stream), ElementsAre("token:a", "token:b", "error:Generation failed: scripted generate failure"));
}

TEST_F(LlmBinding, CancelFlagStopsTheGenerationBeforeItsNextPiece) {
  ScriptedModel model(Script{{"pieces", {"a", "b", "c", "d"}}, {"hold_at_step", 2}});
  auto llm = create(model);
  // Shared so the test and the worker see the same flag.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto stream = llm.response_stream(runtime, "q", cancel);
  // Once this returns, "a" has been produced and the worker is inside step two, so the flag is set
  // while a step is under way.
  ASSERT_TRUE(model.control().wait_until_held());
  cancel->store(true);
  model.control().open();
  // The held step finishes, but its piece "b" is not streamed, no further step starts, and the
  // stream ends with done rather than an error.
  EXPECT_THAT(drain(stream), ElementsAre("token:a", "done"));
  EXPECT_EQ(model.count("generate 1"), 2u);
}

TEST_F(LlmBinding, ReleasedReceiverStopsTheGeneration) {
  ScriptedModel model(Script{{"pieces", {"a", "b", "c", "d"}}, {"hold_at_step", 2}});
  auto llm = create(model);
  {
    auto stream = llm.response_stream(runtime, "q");
    ASSERT_TRUE(model.control().wait_until_held());
  }
  model.control().open();
  runtime.shutdown();  // waits for the worker
  // Two generate calls: the held one completes after open, and none follow it once the worker
  // finds the receiver gone.
  EXPECT_EQ(model.count("generate 1"), 2u);
}

TEST_F(LlmBinding, QueriesAnswerWhatTheEngineReports) {
  ScriptedModel model(Script{{"pieces", {"ab"}}, {"reuse_kv", true}});
  auto llm = create(model);
  EXPECT_TRUE(llm.set_config(R"({"tmp_path": "tmp"})").ok());
  // The three-byte text holds a NUL, so set_config refuses it.
  EXPECT_FALSE(llm.set_config(std::string("{\0}", 3)).ok());
  EXPECT_TRUE(llm.generate_init(std::nullopt).ok());
  // A nullopt stop text is accepted; a text with a NUL is refused before the engine sees it.
  EXPECT_FALSE(llm.generate_init(std::string("<\0", 2)).ok());
  auto stream = llm.response_stream(runtime, "xyz");
  drain(stream);
  EXPECT_TRUE(llm.stopped());
  EXPECT_TRUE(llm.reuse_kv());
  // The single piece "ab" took one step, so history and gen_seq_len are 1; prompt_len 3 is the
  // length of "xyz".
  EXPECT_EQ(llm.get_current_history(), 1);
  const auto info = llm.get_context_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->prompt_len, 3);
  EXPECT_EQ(info->gen_seq_len, 1);
  // reset brings the engine's history back to zero.
  llm.reset();
  EXPECT_EQ(llm.get_current_history(), 0);
  EXPECT_EQ(model.count("set_config"), 1u) << "a text with a NUL byte never reaches the engine";
  EXPECT_EQ(model.count("generate_init"), 1u);
}

TEST_F(LlmBinding, NoContextGivesNoInfoAndEmptyText) {
  // Without an engine context, the info query answers empty and the generated text is "".
  ScriptedModel model(Script{{"context", false}});
  auto llm = create(model);
  EXPECT_FALSE(llm.get_context_info().has_value());
  EXPECT_EQ(llm.get_generated_string(), "");
}

TEST(StreamChannel, SendWaitsWhileTheChannelHoldsItsCapacity) {
  auto [sender, receiver] = common::make_channel<int>(llm::llm::kStreamCapacity);
  // These hundred sends fill the channel to kStreamCapacity without waiting.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(sender.send(i));
  // The extra send runs on another thread so the test can watch it wait.
  auto blocked = std::async(std::launch::async, [&sender = sender] { return sender.send(100); });
  // Still pending after 50 ms is taken as proof that the send is blocked on a full channel.
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // recv takes the oldest value, 0, which frees a slot, so the blocked send then completes and
  // answers true.
  EXPECT_EQ(receiver.recv(), 0);
  EXPECT_TRUE(blocked.get());
}

}  // namespace
