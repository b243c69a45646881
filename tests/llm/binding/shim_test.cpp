/*
 * Tests the C shim over the engine through its plain C entry points. Handles come from llm_create
 * and are wrapped in a unique_ptr whose deleter calls llm_destroy. Generation goes through
 * llm_response_stream with Pieces::take as the callback and a Pieces object as the user pointer.
 * Strings from llm_get_generated_string are copied and released by generated(). The tests cover
 * answers for null arguments, engine exceptions kept behind the boundary, arguments the shim
 * supplies itself, the counting generation loop, and how the engine context is copied into a
 * ContextInfo.
 */
#include "llm/binding/llm_shim.h"

#include "llm/binding/shim_errors.hpp"
#include "tests/llm/engine/scripted_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using llm_engine::scripted::testing::Script;
using llm_engine::scripted::testing::ScriptedModel;
using ::testing::ElementsAre;

// Destroys each handle when its test scope ends, even when an assertion returns early.
struct HandleDeleter {
  void operator()(LlmEngineInstance* llm) const { llm_destroy(llm); }
};
using Handle = std::unique_ptr<LlmEngineInstance, HandleDeleter>;

Handle create(const ScriptedModel& model) {
  Handle handle(llm_create(model.config_path().c_str()));
  // EXPECT rather than ASSERT: a null handle is reported and still returned to the caller.
  EXPECT_NE(handle, nullptr);
  return handle;
}

// Collects pieces; answers false on the piece numbered `refuse_at` (from 1).
struct Pieces {
  std::vector<std::string> received;
  std::size_t refuse_at = 0;
  // Matches the shim's callback signature. Copying length bytes keeps embedded NULs. The answer is
  // false exactly when this piece's number equals refuse_at; with refuse_at 0 it never refuses,
  // since the count is at least 1 after the push.
  static bool take(const char* data, size_t length, void* user) {
    auto& self = *static_cast<Pieces*>(user);
    self.received.emplace_back(data, length);
    return self.received.size() != self.refuse_at;
  }
};

// "<null>" tells a null answer apart from an empty string. The text is copied up to its first NUL
// before the shim's memory is freed with llm_free_string.
std::string generated(LlmEngineInstance* llm) {
  char* text = llm_get_generated_string(llm);
  if (text == nullptr) return "<null>";
  std::string copy = text;
  llm_free_string(text);
  return copy;
}

// Every entry point accepts a null handle: creation answers nullptr, llm_stopped answers true, and
// the others answer false, zero or nullptr, or do nothing.
TEST(Shim, NullHandlesDoNothingAndAnswerTheirFailureValue) {
  ContextInfo info{};
  info.prompt_len = 7;
  EXPECT_EQ(llm_create(nullptr), nullptr);
  llm_destroy(nullptr);
  EXPECT_FALSE(llm_load(nullptr));
  llm_tune(nullptr);
  llm_set_config(nullptr, "{}");
  EXPECT_EQ(llm_response_stream(nullptr, "hi", &Pieces::take, nullptr), 0u);
  llm_reset(nullptr);
  EXPECT_TRUE(llm_stopped(nullptr));
  EXPECT_FALSE(llm_reuse_kv(nullptr));
  EXPECT_EQ(llm_get_current_history(nullptr), 0);
  llm_generate_init(nullptr, "</s>");
  llm_free_string(nullptr);
  EXPECT_FALSE(llm_get_context_info(nullptr, &info));
  // prompt_len was set to 7 beforehand so that any write to the record would show.
  EXPECT_EQ(info.prompt_len, 7) << "record untouched";
  EXPECT_EQ(llm_get_generated_string(nullptr), nullptr);
}

TEST(Shim, NullPromptAndNullRecordCallNothing) {
  ScriptedModel model(Script{{"pieces", {"a"}}});
  auto llm = create(model);
  // Recorded calls are counted before and after, to show that neither null argument reaches the
  // engine.
  const auto before = model.calls().size();
  EXPECT_EQ(llm_response_stream(llm.get(), nullptr, nullptr, nullptr), 0u);
  EXPECT_FALSE(llm_get_context_info(llm.get(), nullptr));
  EXPECT_EQ(model.calls().size(), before);
}

// Each case makes one engine call throw on its first use and checks that the shim answers that
// entry point's failure value instead of letting the exception through.
TEST(Shim, NoEngineExceptionCrossesTheBoundary) {
  struct Case {
    const char* call;  // the engine call that throws
    std::function<void(LlmEngineInstance*)> check;
  };
  const std::vector<Case> cases = {
      {"load", [](LlmEngineInstance* llm) { EXPECT_FALSE(llm_load(llm)); }},
      {"tuning", [](LlmEngineInstance* llm) { llm_tune(llm); }},
      {"set_config", [](LlmEngineInstance* llm) { llm_set_config(llm, "{}"); }},
      {"reset", [](LlmEngineInstance* llm) { llm_reset(llm); }},
      {"stoped", [](LlmEngineInstance* llm) { EXPECT_TRUE(llm_stopped(llm)); }},
      {"reuse_kv", [](LlmEngineInstance* llm) { EXPECT_FALSE(llm_reuse_kv(llm)); }},
      {"getCurrentHistory", [](LlmEngineInstance* llm) { EXPECT_EQ(llm_get_current_history(llm), 0); }},
      {"generate_init", [](LlmEngineInstance* llm) { llm_generate_init(llm, "</s>"); }},
      {"getContext",
       [](LlmEngineInstance* llm) {
         ContextInfo info{};
         EXPECT_FALSE(llm_get_context_info(llm, &info));
         // getContext throws only on its first call, so a later read of the generated string still
         // gets a context.
         EXPECT_NE(generated(llm), "<null>") << "only the first call throws";
       }},
      {"response",
       [](LlmEngineInstance* llm) {
         EXPECT_EQ(llm_response_stream(llm, "q", nullptr, nullptr), 0u);
         // The cause of a failed response is kept for take_generation_error, which hands it out
         // once and then answers "".
         EXPECT_EQ(llm::shim::take_generation_error(), "scripted response failure");
         EXPECT_EQ(llm::shim::take_generation_error(), "") << "taken once";
       }},
  };
  for (const auto& c : cases) {
    ScriptedModel model(Script{{"throw_on", {{c.call, 1}}}});
    auto llm = create(model);
    EXPECT_NO_THROW(c.check(llm.get())) << c.call;
    // Proves the throwing call was actually reached, so the case tests containment and not a
    // skipped call.
    EXPECT_GE(model.count(c.call), 1u) << c.call << " reached the engine";
  }
  ScriptedModel throwing(Script{{"create", "throw"}});
  // An exception while the engine is being created makes llm_create answer nullptr.
  EXPECT_EQ(llm_create(throwing.config_path().c_str()), nullptr);
}

TEST(Shim, ForwardsTheFixedArguments) {
  ScriptedModel model;
  auto llm = create(model);
  llm_set_config(llm.get(), R"({"a": 1})");
  llm_tune(llm.get());
  llm_generate_init(llm.get(), nullptr);
  llm_generate_init(llm.get(), "</s>");
  // The shim passes tuning a type of 0 and its own list of candidates. A null stop text is
  // forwarded as end=null. The exact list also shows that no other engine calls happen in between.
  EXPECT_THAT(model.calls(), ElementsAre("createLLM " + model.config_path(), R"(set_config {"a": 1})",
                                         "tuning 0 [1,5,10,20,30,50,100]", "generate_init os=null end=null",
                                         "generate_init os=null end=</s>"));
}

TEST(Shim, GenerationLoopCountsStepsThatAddText) {
  // Steps 2 and 4 add nothing: no callback, no count.
  const nlohmann::json pieces = {"a", "", "b", "", "c"};
  struct Case {
    const char* what;
    bool with_callback;
    std::size_t refuse_at;
    std::uint64_t count;
    std::vector<std::string> pieces;
    std::size_t generate_calls;
  };
  // Trace of "refused second piece": the steps give "a", "", "b". "b" is refused, so the loop
  // stops after three generate calls and counts only "a". A refused piece is never counted. When
  // the refused piece is the last one, all five steps have already run.
  const std::vector<Case> cases = {
      {"null callback runs to the engine's stop", false, 0, 3, {}, 5},
      {"every piece accepted", true, 0, 3, {"a", "b", "c"}, 5},
      {"refused third piece stops the loop uncounted", true, 3, 2, {"a", "b", "c"}, 5},
      {"refused first piece", true, 1, 0, {"a"}, 1},
      {"refused second piece: generate not called again", true, 2, 1, {"a", "b"}, 3},
  };
  for (const auto& c : cases) {
    // "prefill " comes from response(), not from a generate step, so it never reaches the
    // callback.
    ScriptedModel model(Script{{"response_text", "prefill "}, {"pieces", pieces}});
    auto llm = create(model);
    Pieces sink;
    sink.refuse_at = c.refuse_at;
    // With a null callback the loop still runs to the engine's stop and counts each step that adds
    // text.
    const auto count = llm_response_stream(llm.get(), "prompt", c.with_callback ? &Pieces::take : nullptr, &sink);
    EXPECT_EQ(count, c.count) << c.what;
    EXPECT_EQ(sink.received, c.pieces) << c.what << ": text put in by response() is not streamed";
    EXPECT_EQ(model.count("generate 1"), c.generate_calls) << c.what;
    EXPECT_EQ(model.count("response prompt os=stream end=null max=0"), 1u) << c.what;
  }
}

TEST(Shim, EngineExceptionDuringGenerationAnswersZeroAndKeepsTheCause) {
  ScriptedModel model(Script{{"pieces", {"a", "b", "c"}}, {"throw_on", {{"generate", 3}}}});
  auto llm = create(model);
  Pieces sink;
  // The run answers 0 even though two pieces were already delivered; the cause is kept separately.
  EXPECT_EQ(llm_response_stream(llm.get(), "q", &Pieces::take, &sink), 0u);
  EXPECT_EQ(sink.received, (std::vector<std::string>{"a", "b"})) << "pieces already delivered stay delivered";
  EXPECT_EQ(llm::shim::take_generation_error(), "scripted generate failure");
  // throw_on hits only the third generate call overall, so this second run on the same handle
  // succeeds with three pieces.
  EXPECT_EQ(llm_response_stream(llm.get(), "q", nullptr, nullptr), 3u);
  EXPECT_EQ(llm::shim::take_generation_error(), "") << "a later good run clears it";
}

TEST(Shim, ContextInfoCopiesTheContextInOrder) {
  // The six timings are copied in order to engine_value_1 through engine_value_3, prefill_us,
  // decode_us and sample_us.
  ScriptedModel model(Script{{"pieces", {"ab", "c"}}, {"timings_us", {11, 12, 13, 14, 15, 16}}, {"current_token", 9}});
  auto llm = create(model);
  ASSERT_EQ(llm_response_stream(llm.get(), "hello", nullptr, nullptr), 2u);
  ContextInfo info{};
  ASSERT_TRUE(llm_get_context_info(llm.get(), &info));
  // 5 is the length of "hello", 2 steps were generated, and all_seq_len is their sum, 7.
  EXPECT_EQ(info.prompt_len, 5);
  EXPECT_EQ(info.gen_seq_len, 2);
  EXPECT_EQ(info.all_seq_len, 7);
  EXPECT_EQ(info.engine_value_1, 11);
  EXPECT_EQ(info.engine_value_2, 12);
  EXPECT_EQ(info.engine_value_3, 13);
  EXPECT_EQ(info.prefill_us, 14);
  EXPECT_EQ(info.decode_us, 15);
  EXPECT_EQ(info.sample_us, 16);
  EXPECT_EQ(info.current_token, 9);
  EXPECT_EQ(generated(llm.get()), "abc");
}

TEST(Shim, WithoutContextNothingIsRead) {
  ScriptedModel model(Script{{"pieces", {"a", "b"}}, {"context", false}});
  auto llm = create(model);
  // The count stays at 0 because, with no context, nothing the steps add can be read.
  EXPECT_EQ(llm_response_stream(llm.get(), "q", nullptr, nullptr), 0u) << "no context: no pieces";
  EXPECT_EQ(model.count("generate 1"), 2u) << "the loop still runs to the engine's stop";
  ContextInfo info{};
  // A value set beforehand, which must survive the failed query.
  info.gen_seq_len = 3;
  EXPECT_FALSE(llm_get_context_info(llm.get(), &info));
  EXPECT_EQ(info.gen_seq_len, 3);
  EXPECT_EQ(generated(llm.get()), "<null>");
}

TEST(Shim, GeneratedStringEndsAtTheFirstNulByte) {
  // The second piece is c, NUL, d, so its NUL sits in the middle of the generated text.
  ScriptedModel model(Script{{"pieces", nlohmann::json::array({"ab", nlohmann::json::array({'c', 0, 'd'})})}});
  auto llm = create(model);
  Pieces sink;
  ASSERT_EQ(llm_response_stream(llm.get(), "q", &Pieces::take, &sink), 2u);
  EXPECT_EQ(sink.received.at(1), std::string("c\0d", 3)) << "pieces keep their NUL bytes";
  // generated() reads the answer as a C string, so the text ends at the NUL after c.
  EXPECT_EQ(generated(llm.get()), "abc");
}

}  // namespace
