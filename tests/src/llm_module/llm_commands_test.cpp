/*
 * Checks the LLM commands through the shared command fixture, with scripted model folders whose
 * recorded calls show what the engine was asked to do. Each test sends commands with `call` or
 * `chat` and compares the "ok:"/"err:" answer text, the captured log, the history commands and the
 * model's call list. Together the tests cover loading once, loads that fail and leave nothing
 * behind, commands sent before any model exists, the history summary's 100-character cut, the
 * stats figures and a reset that restarts both history and milestone counting.
 */
#include "tests/src/llm_module/llm_command_fixture.hpp"
#include "tests/support/log_capture.hpp"

#include <gmock/gmock.h>

namespace velmora_lib::llm_module::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using LlmCommands = LlmCommandFixture;

// Builds `n` copies of `unit`, so messages of an exact character count can be made; `n` of zero or
// less gives an empty string.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_F(LlmCommands, InitializeLoadsTheModelOnce) {
  ScriptedModel model;
  ScriptedModel other;
  test_support::LogCapture log;
  load(model);
  // The second folder differs from the first, yet the answer is still ok, so a loaded model is
  // kept rather than replaced.
  EXPECT_EQ(call("llm_initialize", {{"modelDir", other.folder().string()}}), R"(ok:"Model already loaded")");
  const std::string out = log.out();
  EXPECT_THAT(out, HasSubstr("✓ Model loaded from " + model.folder().string() + "\n"));
  EXPECT_THAT(out, HasSubstr("⚠️  Model already loaded, skipping initialization\n"));
  // The full call list of the one load, in order; a second load would have added entries here.
  EXPECT_THAT(model.calls(),
              ElementsAre("createLLM " + model.config_path(), R"(set_config {"tmp_path": "tmp", "reuse_kv": true})",
                          "load", "tuning 0 [1,5,10,20,30,50,100]", "generate_init os=null end=</s>"));
  EXPECT_TRUE(other.calls().empty()) << "the second folder is not looked at";
}

TEST_F(LlmCommands, FailedInitializeLeavesTheModelUnloaded) {
  // Four ways to fail: load returns false, load throws, creation is refused, and a folder without
  // config.json.
  ScriptedModel not_loading(Script{{"load", false}});
  ScriptedModel load_throws(Script{{"throw_on", {{"load", 1}}}});
  ScriptedModel refusing(Script{{"create", "refuse"}});
  ScriptedModel empty_folder;
  std::filesystem::remove(empty_folder.config_path());
  // The path names a subfolder that does not exist, and the expected error quotes exactly this
  // path.
  const std::string missing = (empty_folder.folder() / "qwen").string();
  struct Case {
    std::string folder;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {not_loading.folder().string(), "err:Failed to load model"},
      {load_throws.folder().string(), "err:Failed to load model"},
      {refusing.folder().string(), "err:Failed to create LLM"},
      {missing, "err:Config file not found: '" + missing + "'. If passing a folder, ensure it contains 'config.json'"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("llm_initialize", {{"modelDir", c.folder}}), c.answer);
  EXPECT_EQ(not_loading.calls().back(), "destroy") << "the refused instance is released";
  EXPECT_EQ(not_loading.count("tuning"), 0u);
  // After every failure no model is loaded, so commands that need one still refuse.
  EXPECT_EQ(call("llm_stop"), "err:LLM not initialized");
  // A good folder loads afterwards, so a failed initialize does not block a later one.
  ScriptedModel good;
  load(good);
}

TEST_F(LlmCommands, WithoutAModelOnlyTheHistoryCommandsAnswer) {
  // The extra key is ignored: each command answers as it would without it.
  const nlohmann::json extra = {{"extra", 1}};
  EXPECT_EQ(call("llm_reset", extra), "err:LLM not initialized");
  EXPECT_EQ(call("llm_stop", extra), "err:LLM not initialized");
  EXPECT_EQ(call("llm_get_stats", extra), "err:LLM not initialized");
  EXPECT_EQ(call("llm_get_history", extra), R"(ok:{"history_length":0,"last_generated":"No history yet"})");
  EXPECT_EQ(call("llm_get_full_history", extra), "ok:[]");
  // The refused chat still records the user's message, as the next summary shows with length 1.
  EXPECT_EQ(chat("hi"), "err:LLM not initialized");
  EXPECT_EQ(call("llm_get_history"), R"(ok:{"history_length":1,"last_generated":"User: hi"})");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(call("llm_initialize"),
            "err:invalid args `modelDir` for command `llm_initialize`: missing required key modelDir");
}

TEST_F(LlmCommands, HistoryShortensTheLastEntryToHundredCharacters) {
  // Each entry is "User: " (6 characters) and the message.
  struct Case {
    const char* what;
    std::string message;
    std::string last_generated;
  };
  // Worked cuts: 94 'a' plus "User: " is 100 characters and stays whole; 95 'a' makes 101, so the
  // first 100 characters are kept and "..." is added. With 'é' (two bytes each), 54 of them give
  // 60 characters but 114 bytes and stay whole, so the limit counts characters, not bytes.
  const std::vector<Case> cases = {
      {"exactly 100 characters", repeat("a", 94), "User: " + repeat("a", 94)},
      {"101 characters", repeat("a", 95), "User: " + repeat("a", 94) + "..."},
      {"60 characters, 114 bytes", repeat("é", 54), "User: " + repeat("é", 54)},
      {"101 characters of which 95 two-byte", repeat("é", 95), "User: " + repeat("é", 94) + "..."},
  };
  int length = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(chat(c.message), "err:LLM not initialized");
    ++length;
    // substr(3) strips the "ok:" prefix before parsing the JSON.
    const auto summary = nlohmann::json::parse(call("llm_get_history").substr(3));
    EXPECT_EQ(summary.at("history_length"), length) << c.what;
    EXPECT_EQ(summary.at("last_generated"), c.last_generated) << c.what;
  }
  EXPECT_EQ(full_history().size(), 4u);
}

TEST_F(LlmCommands, StatsReportTheEngineFigures) {
  // The last three timings are microseconds and come back as milliseconds: 1500 gives 1.5, 2250
  // gives 2.25 and 125 gives 0.125. Two pieces give gen_seq_len 2, which with prompt_len 5 makes
  // all_seq_len 7.
  ScriptedModel model(
      Script{{"pieces", {"a", "b"}}, {"timings_us", {1, 2, 3, 1500, 2250, 125}}, {"current_token", 77}});
  load(model);
  ASSERT_EQ(chat("hello"), "ok:null");
  const std::string stats = call("llm_get_stats");
  ASSERT_EQ(stats.rfind("ok:", 0), 0u) << stats;
  // The key order is part of the answer, not just the set of keys.
  EXPECT_THAT(keys_of(stats.substr(3)),
              ElementsAre("kv_cache_reuse", "prompt_len", "gen_seq_len", "all_seq_len", "prefill_ms", "decode_ms",
                          "sample_ms", "current_token", "history_length", "generation_stopped"));
  EXPECT_EQ(stats,
            R"(ok:{"kv_cache_reuse":true,"prompt_len":5,"gen_seq_len":2,"all_seq_len":7,"prefill_ms":1.5,)"
            R"("decode_ms":2.25,"sample_ms":0.125,"current_token":77,"history_length":1,"generation_stopped":true})");
  // Stats reports history_length 1, while the history command counts both list entries, the user's
  // and the assistant's.
  EXPECT_THAT(call("llm_get_history"), HasSubstr(R"("history_length":2)")) << "the list, not the engine's figure";
  const auto calls = model.calls();
  ASSERT_GE(calls.size(), 4u);
  // The stats command's own engine queries, in this order, are the last four calls.
  EXPECT_THAT(std::vector<std::string>(calls.end() - 4, calls.end()),
              ElementsAre("getContext", "getCurrentHistory", "reuse_kv", "stoped"));
}

TEST_F(LlmCommands, StatsWithoutEngineContextFail) {
  // With no context from the engine, stats fails instead of reporting partial figures.
  ScriptedModel model(Script{{"context", false}});
  load(model);
  EXPECT_EQ(call("llm_get_stats"), "err:Failed to get context info");
}

TEST_F(LlmCommands, ResetEmptiesHistoryAndCounterAndResetsTheEngine) {
  ScriptedModel model(Script{{"pieces", {"x"}}});
  load(model);
  // Three messages before the reset; if the counter were not restarted, the fifth and later
  // messages would hit a milestone too early.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(chat("m"), "ok:null");
  test_support::LogCapture log;
  EXPECT_EQ(call("llm_reset"), R"(ok:"Conversation history cleared")");
  for (int i = 0; i < 4; ++i) ASSERT_EQ(chat("m"), "ok:null");
  const std::string before_fifth = log.out();
  // Three messages before the reset and four after make seven, yet no milestone is printed, so
  // counting restarted at the reset.
  EXPECT_EQ(before_fifth, "✓ Conversation history cleared and model reset\n") << "no milestone at the 7th message";
  // Eight entries are the four exchanges after the reset; the three before it were dropped.
  EXPECT_EQ(full_history().size(), 8u);
  const auto calls = model.calls();
  const auto reset = std::find(calls.begin(), calls.end(), "reset");
  ASSERT_NE(reset, calls.end());
  // The engine is set up again for generation straight after its reset.
  EXPECT_EQ(*(reset + 1), "generate_init os=null end=</s>");
  test_support::LogCapture fifth;
  ASSERT_EQ(chat("m"), "ok:null");
  // The fifth message since the reset is the first to reach the milestone.
  EXPECT_EQ(fifth.out(), "💭 Milestone: 5 conversation turns completed\n");
}

}  // namespace
}  // namespace velmora_lib::llm_module::testing
