/*
 * Exercises llm_chat and the commands that run beside it through LlmCommandFixture, with a
 * ScriptedModel as the engine. Each Script fixes the engine's pieces, timings and failures, and a
 * step at which it holds until the test opens it. While a chat is held, tests send other commands
 * and check which answer at once and which wait. They also check the events a chat emits,
 * llm-chunk texts then one llm-complete with statistics or an llm-error without completion, and
 * what the history holds at each point.
 */
#include "tests/src/llm_module/llm_command_fixture.hpp"
#include "tests/support/log_capture.hpp"

#include <gmock/gmock.h>

namespace velmora_lib::llm_module::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using LlmChat = LlmCommandFixture;

TEST_F(LlmChat, StreamsPiecesAsEventsThenCompletes) {
  ScriptedModel model(
      Script{{"response_text", ""}, {"pieces", {"Hel", "", "lo"}}, {"timings_us", {1, 2, 3, 4000, 5500, 250}}});
  load(model);
  ASSERT_EQ(chat("Hi"), "ok:null");
  EXPECT_THAT(chunk_texts(), ElementsAre("Hel", "lo"));
  const auto completes = events_named("llm-complete");
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(events().back().name, "llm-complete");
  // keys_of keeps written order, so the payload's key order is checked, not only its contents.
  EXPECT_THAT(keys_of(completes[0].payload),
              ElementsAre("tok_per_sec", "tokens_generated", "ttft", "prompt_len", "gen_seq_len", "all_seq_len",
                          "history", "prefill_ms", "decode_ms", "sample_ms"));
  const auto payload = nlohmann::json::parse(completes[0].payload);
  EXPECT_EQ(payload.at("tokens_generated"), 3) << "the engine's count, not the two pieces";
  EXPECT_EQ(payload.at("gen_seq_len"), 3);
  EXPECT_EQ(payload.at("prompt_len"), 2);
  // 5 is prompt_len 2 plus gen_seq_len 3.
  EXPECT_EQ(payload.at("all_seq_len"), 5);
  EXPECT_EQ(payload.at("history"), 1);
  // The last three scripted timings are microseconds and appear as milliseconds: 4000 as 4.0, 5500
  // as 5.5, 250 as 0.25.
  EXPECT_EQ(payload.at("prefill_ms"), 4.0);
  EXPECT_EQ(payload.at("decode_ms"), 5.5);
  EXPECT_EQ(payload.at("sample_ms"), 0.25);
  EXPECT_GT(payload.at("ttft").get<double>(), 0.0);
  EXPECT_GT(payload.at("tok_per_sec").get<double>(), 0.0);
  EXPECT_THAT(full_history(), ElementsAre("User: Hi", "Assistant: Hello"));
  EXPECT_EQ(model.count("response Hi os=stream end=null max=0"), 1u) << "the message alone reaches the engine";
}

TEST_F(LlmChat, AnswerWithoutPiecesStillCompletes) {
  ScriptedModel model(Script{{"response_text", "(prefilled)"}});
  load(model);
  ASSERT_EQ(chat("Hi"), "ok:null");
  EXPECT_THAT(chunk_texts(), IsEmpty());
  const auto completes = events_named("llm-complete");
  ASSERT_EQ(completes.size(), 1u);
  // With no pieces streamed, ttft is reported as 0.
  EXPECT_EQ(nlohmann::json::parse(completes[0].payload).at("ttft"), 0.0);
  EXPECT_THAT(full_history(), ElementsAre("User: Hi", "Assistant: (prefilled)"));
}

TEST_F(LlmChat, CharacterSplitBetweenStepsReachesThePageWhole) {
  // Pieces given as byte arrays: C3 A9 is é split across two steps, and E2 82 begins a three-byte
  // character that never finishes.
  ScriptedModel model(Script{{"pieces", nlohmann::json::array({"caf", {0xC3}, {0xA9, '!'}, {0xE2, 0x82}})}});
  load(model);
  ASSERT_EQ(chat("q"), "ok:null");
  // A piece ending inside a character yields an empty chunk and keeps its bytes for the next step;
  // bytes still incomplete at the end come out as U+FFFD, EF BF BD.
  EXPECT_THAT(chunk_texts(), ElementsAre("caf", "", "é!", "", "\xEF\xBF\xBD"));
  EXPECT_THAT(full_history(), ElementsAre("User: q", "Assistant: café!\xEF\xBF\xBD"));
}

TEST_F(LlmChat, FailedGenerationsReportAnErrorAndNoAnswer) {
  struct Case {
    const char* what;
    nlohmann::json script;
    std::string message;
    std::string error;
    std::vector<std::string> chunks;
  };
  const std::vector<Case> cases = {
      {"NUL byte in the message",
       {{"pieces", {"a"}}},
       std::string("a\0b", 3),
       "Invalid prompt: nul byte found in provided data at position: 1",
       {}},
      {"engine exception during generation",
       {{"pieces", {"a", "b", "c"}}, {"throw_on", {{"generate", 2}}}},
       "q",
       "Generation failed: scripted generate failure",
       {"a"}},
  };
  for (const auto& c : cases) {
    // Each case gets its own managed state and its own model.
    auto state = std::make_shared<LlmState>();
    app_.manage(state);
    ScriptedModel model(c.script);
    load(model);
    const auto events_before = events().size();
    // The answer carries the error after a 'Generation error: ' prefix, while the llm-error event
    // carries it bare as a JSON string.
    EXPECT_EQ(chat(c.message), "err:Generation error: " + c.error) << c.what;
    auto emitted = events();
    emitted.erase(emitted.begin(), emitted.begin() + static_cast<std::ptrdiff_t>(events_before));
    ASSERT_FALSE(emitted.empty()) << c.what;
    EXPECT_EQ(emitted.back(), (Event{"llm-error", common::json_string(c.error).text})) << c.what;
    // Chunks sent before the failure stay emitted; the scripted throw at generate 2 leaves the one
    // chunk 'a'.
    EXPECT_EQ(emitted.size(), c.chunks.size() + 1) << c.what << ": pieces so far, then the error, no completion";
    // A failed generation adds no assistant entry, so only the user entry remains.
    EXPECT_THAT(full_history(), ElementsAre("User: " + c.message)) << c.what;
  }
}

TEST_F(LlmChat, NoEngineContextAtTheEndFails) {
  ScriptedModel model(Script{{"context", false}, {"pieces", {"a"}}});
  load(model);
  // Without context info from the engine the chat fails, with no completion event and no assistant
  // entry.
  EXPECT_EQ(chat("q"), "err:Failed to get context info");
  EXPECT_THAT(events_named("llm-complete"), IsEmpty());
  EXPECT_THAT(full_history(), ElementsAre("User: q"));
}

TEST_F(LlmChat, MilestoneLineEveryFifthMessageThatFoundAModel) {
  ScriptedModel model(Script{{"pieces", {"x"}}});
  // This message finds no model and is not counted towards milestones.
  EXPECT_EQ(chat("before any model"), "err:LLM not initialized");
  load(model);
  test_support::LogCapture log;
  for (int i = 1; i <= 15; ++i) {
    // The 5th message fails: it counts, but writes no line.
    const std::string message = i == 5 ? std::string("bad\0", 4) : "m";
    EXPECT_EQ(chat(message).rfind(i == 5 ? "err:" : "ok:", 0), 0u) << i;
  }
  // Lines appear at counts 10 and 15 only; count 5 is the failing message, so it writes nothing.
  EXPECT_EQ(log.out(), "💭 Milestone: 10 conversation turns completed\n💭 Milestone: 15 conversation turns completed\n");
}

TEST_F(LlmChat, StopHaltsTheRunningGenerationWithoutWaitingForIt) {
  ScriptedModel model(Script{{"pieces", {"a", "b", "c", "d", "e"}}, {"hold_at_step", 2}});
  load(model);
  auto first = send("llm_chat", {{"message", "q"}});
  ASSERT_TRUE(model.control().wait_until_held());
  // llm_stop answers while the chat is still held at its second step.
  EXPECT_EQ(call("llm_stop"), R"(ok:"Generation halted")") << "answered while the chat holds the model";
  model.control().open();
  EXPECT_EQ(answer_of(first), "ok:null");
  EXPECT_THAT(chunk_texts(), ElementsAre("a"));
  // The halted chat made two 'generate 1' calls and streamed only 'a', yet completes normally.
  EXPECT_EQ(model.count("generate 1"), 2u);
  EXPECT_EQ(events_named("llm-complete").size(), 1u);
  EXPECT_EQ(chat("again"), "ok:null") << "a new chat clears the stop request";
  // 2 + 5: the new chat runs all five pieces.
  EXPECT_EQ(model.count("generate 1"), 7u);
}

TEST_F(LlmChat, HistoryAnswersDuringAChatWhileStatsWaitForIt) {
  ScriptedModel model(Script{{"pieces", {"a", "b", "c"}}, {"hold_at_step", 2}});
  load(model);
  auto running = send("llm_chat", {{"message", "q"}});
  ASSERT_TRUE(model.control().wait_until_held());
  auto stats = send("llm_get_stats");
  // History answers at once with only the user entry, while stats stays pending until the chat
  // finishes.
  EXPECT_EQ(call("llm_get_history"), R"(ok:{"history_length":1,"last_generated":"User: q"})");
  EXPECT_THAT(full_history(), ElementsAre("User: q"));
  EXPECT_NE(stats.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  model.control().open();
  EXPECT_EQ(answer_of(running), "ok:null");
  const auto answer = answer_of(stats);
  ASSERT_EQ(answer.rfind("ok:", 0), 0u) << answer;
  EXPECT_EQ(nlohmann::json::parse(answer.substr(3)).at("gen_seq_len"), 3) << "read after the whole answer";
  const auto calls = model.calls();
  // Three calls for the chat's completion, then four for the stats, showing stats ran after the
  // chat.
  EXPECT_THAT(std::vector<std::string>(calls.end() - 7, calls.end()),
              ElementsAre("getContext", "getCurrentHistory", "getContext",            // the chat's completion
                          "getContext", "getCurrentHistory", "reuse_kv", "stoped"));  // then the stats
}

TEST_F(LlmChat, ChatsWaitingForTheModelLeaveTheWorkersFree) {
  ScriptedModel model(Script{{"pieces", {"a"}}, {"hold_at_step", 1}});
  load(model);
  auto first = send("llm_chat", {{"message", "first"}});
  ASSERT_TRUE(model.control().wait_until_held());
  // Far more chats than the runtime has workers wait for the model lock.
  std::vector<std::shared_future<std::string>> queued;
  // Forty queued chats exceed the fixture's two workers; history and stop must still answer, so
  // waiting chats cannot be holding the workers.
  for (int i = 0; i < 40; ++i) queued.push_back(send("llm_chat", {{"message", "queued"}}));
  auto history = send("llm_get_history");
  auto stop = send("llm_stop");
  EXPECT_EQ(answer_of(history).rfind("ok:{\"history_length\":", 0), 0u) << "answered while the first chat runs";
  EXPECT_EQ(answer_of(stop), R"(ok:"Generation halted")") << "answered while the first chat runs";
  // 41 user entries, from the first chat plus the 40 queued, recorded before any queued chat gets
  // the model.
  EXPECT_EQ(state_->history().size(), 41u) << "every user entry is recorded at once";
  model.control().open();
  EXPECT_EQ(answer_of(first), "ok:null");
  for (const auto& answer : queued) EXPECT_EQ(answer_of(answer), "ok:null");
  // 41 user entries and 41 assistant entries.
  EXPECT_EQ(full_history().size(), 82u);
}

TEST_F(LlmChat, TwoChatsInARowKeepTheirHistoryOrder) {
  ScriptedModel model(Script{{"pieces", {"a", "b"}}, {"hold_at_step", 1}});
  load(model);
  auto first = send("llm_chat", {{"message", "one"}});
  ASSERT_TRUE(model.control().wait_until_held());
  auto second = send("llm_chat", {{"message", "two"}});
  EXPECT_EQ(full_history().size(), 2u) << "the second user entry is recorded at once";
  model.control().open();
  EXPECT_EQ(answer_of(first), "ok:null");
  EXPECT_EQ(answer_of(second), "ok:null");
  // User entries are added on arrival and assistant entries on completion, so both user lines
  // precede both answers.
  EXPECT_THAT(full_history(), ElementsAre("User: one", "User: two", "Assistant: ab", "Assistant: ab"));
  EXPECT_THAT(chunk_texts(), ElementsAre("a", "b", "a", "b"));
  EXPECT_EQ(model.count("response one"), 1u);
  EXPECT_EQ(model.count("response two"), 1u);
}

}  // namespace
}  // namespace velmora_lib::llm_module::testing
