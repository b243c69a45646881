/*
 * Tests Llm::createLLM and the scripted engine that the binding and shim tests build on. createLLM
 * reads a configuration file and answers nullptr for any configuration it cannot use; an exception
 * thrown by the engine while starting propagates to the caller. The scripted engine replays its
 * script's pieces one per generate call and records each call through the ScriptedModel. It can
 * also throw at a chosen call, run without a context, or hold a step until the test opens its
 * latch. EnginePtr hands each instance back to Llm::destroy.
 */
#include "llm/engine/llm_engine.hpp"

#include "tests/llm/engine/scripted_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>

namespace {

using llm_engine::scripted::testing::Script;
using llm_engine::scripted::testing::ScriptedModel;
using MNN::Transformer::Llm;
using ::testing::ElementsAre;

struct EngineDeleter {
  void operator()(Llm* llm) const { Llm::destroy(llm); }
};
using EnginePtr = std::unique_ptr<Llm, EngineDeleter>;

TEST(CreateLlm, RefusesConfigurationsItCannotUse) {
  struct Case {
    const char* what;
    std::string config_text;  // written as config.json; "" writes nothing
  };
  const std::vector<Case> cases = {
      {"no file", ""},
      {"not JSON", "{engine: scripted"},
      {"not an object", R"(["scripted"])"},
      {"no engine key: the default engine finds no model file", R"({"llm_model": "llm.mnn"})"},
      {"engine not a text", R"({"engine": 5})"},
      {"unknown engine", R"({"engine": "nonesuch"})"},
      {"script refuses", R"({"engine": "scripted", "script": {"create": "refuse"}})"},
      {"script of the wrong type", R"({"engine": "scripted", "script": {"load": "yes"}})"},
  };
  // Each case deletes the config ScriptedModel wrote and replaces it with its own text, or with
  // nothing.
  for (const auto& c : cases) {
    ScriptedModel model;
    std::filesystem::remove(model.config_path());
    if (!c.config_text.empty()) std::ofstream(model.config_path()) << c.config_text;
    EXPECT_EQ(Llm::createLLM(model.config_path()), nullptr) << c.what;
  }
  ScriptedModel folder_only;
  // Unlike the binding's Llm::create, createLLM does not look inside a folder for config.json.
  EXPECT_EQ(Llm::createLLM(folder_only.folder().string()), nullptr) << "a folder is not a configuration file";
}

TEST(CreateLlm, ScriptedEngineCanThrowWhileStarting) {
  ScriptedModel model(Script{{"create", "throw"}});
  EXPECT_THROW(Llm::createLLM(model.config_path()), std::runtime_error);
  // Only the createLLM call is recorded; no destroy follows the failed start.
  EXPECT_THAT(model.calls(), ElementsAre("createLLM " + model.config_path()));
}

TEST(ScriptedEngine, ReplaysPiecesAndCountsSteps) {
  ScriptedModel model(Script{{"response_text", "<p>"},
                             {"pieces", nlohmann::json::array({"He", "", nlohmann::json::array({0xC3, 0x00})})},
                             {"timings_us", {1, 2, 3, 4, 5, 6}},
                             {"current_token", 42},
                             {"reuse_kv", false}});
  EnginePtr llm(Llm::createLLM(model.config_path()));
  ASSERT_NE(llm, nullptr);
  EXPECT_TRUE(llm->stoped()) << "no answer yet";
  llm->response("four", nullptr, nullptr, 0);
  int steps = 0;
  while (!llm->stoped()) {
    llm->generate(1);
    ++steps;
  }
  const auto* context = llm->getContext();
  ASSERT_NE(context, nullptr);
  // Three pieces take three steps, the empty one included.
  EXPECT_EQ(steps, 3);
  // Trace: "<p>" from response, then "He", then C3 00, 7 bytes in all; the NUL byte is kept.
  EXPECT_EQ(context->generated_text, std::string("<p>He\xC3\0", 7));
  EXPECT_EQ(context->prompt_len, 4);
  EXPECT_EQ(context->gen_seq_len, 3);
  // prompt_len is the 4 bytes of "four" and gen_seq_len counts the 3 steps; 4 + 3 = 7.
  EXPECT_EQ(context->all_seq_len, 7);
  EXPECT_EQ(context->timings_us[5], 6);
  EXPECT_EQ(context->current_token, 42);
  EXPECT_FALSE(llm->reuse_kv());
  EXPECT_EQ(llm->getCurrentHistory(), 1);
  llm->reset();
  EXPECT_EQ(llm->getCurrentHistory(), 0);
  // reset also empties the context's sequence length.
  EXPECT_EQ(llm->getContext()->all_seq_len, 0);
  llm.reset();
  const auto calls = model.calls();
  EXPECT_EQ(calls.at(2), "response four os=null end=null max=0");
  EXPECT_EQ(calls.back(), "destroy");
}

TEST(ScriptedEngine, ThrowsAtTheChosenCallAndCanHaveNoContext) {
  ScriptedModel model(Script{{"pieces", {"a", "b", "c"}}, {"throw_on", {{"generate", 2}}}, {"context", false}});
  EnginePtr llm(Llm::createLLM(model.config_path()));
  ASSERT_NE(llm, nullptr);
  // With "context" false the context is null from the start.
  EXPECT_EQ(llm->getContext(), nullptr);
  llm->response("q", nullptr, nullptr, 0);
  EXPECT_NO_THROW(llm->generate(1));
  // Only the second generate call throws.
  EXPECT_THROW(llm->generate(1), std::runtime_error);
  EXPECT_NO_THROW(llm->generate(1)) << "only the chosen call fails";
}

TEST(ScriptedEngine, LatchHoldsTheChosenStepUntilOpened) {
  ScriptedModel model(Script{{"pieces", {"a", "b"}}, {"hold_at_step", 2}});
  EnginePtr llm(Llm::createLLM(model.config_path()));
  ASSERT_NE(llm, nullptr);
  llm->response("q", nullptr, nullptr, 0);
  // The first step runs on this thread and adds "a" before the held step begins.
  llm->generate(1);
  auto second = std::async(std::launch::async, [&] { llm->generate(1); });
  ASSERT_TRUE(model.control().wait_until_held());
  EXPECT_EQ(llm->getContext()->generated_text, "a") << "the held step has not added its piece";
  model.control().open();
  // Waits for the released step, so its piece is in the text before it is read.
  second.get();
  EXPECT_EQ(llm->getContext()->generated_text, "ab");
}

}  // namespace
