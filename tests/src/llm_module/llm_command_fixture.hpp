#pragma once
// Runs the language-model commands through the command table against a fresh
// LlmState, recording every event the commands emit.

#include "src/lib/command_table.hpp"
#include "src/llm_module/llm_state.hpp"
#include "tests/llm/engine/scripted_model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmora_lib::llm_module::testing {

using llm_engine::scripted::testing::Script;
using llm_engine::scripted::testing::ScriptedModel;

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

class LlmCommandFixture : public ::testing::Test {
 protected:
  LlmCommandFixture() {
    app_.manage(state_);
    app_.set_event_sink([this](const std::string& event, const common::JsonText& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back({event, payload.text});
    });
  }
  ~LlmCommandFixture() override { runtime_.shutdown(); }

  // Starts a command; the future gives "ok:<json>" or "err:<message>".
  std::shared_future<std::string> send(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<std::string>>();
    std::shared_future<std::string> answer = promise->get_future().share();
    commands::Invocation invocation{
        name, std::move(args), [promise](commands::CommandResult result) {
          promise->set_value(result.ok() ? "ok:" + result.value().text : "err:" + result.error());
        }};
    EXPECT_TRUE(dispatch_command(invocation, app_)) << name;
    return answer;
  }

  static std::string answer_of(const std::shared_future<std::string>& answer) {
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "<no answer>";
    return answer.get();
  }

  std::string call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return answer_of(send(name, std::move(args)));
  }

  std::string chat(const std::string& message) { return call("llm_chat", {{"message", message}}); }

  void load(const ScriptedModel& model) {
    ASSERT_EQ(call("llm_initialize", {{"modelDir", model.folder().string()}}), R"(ok:"Model loaded successfully")");
  }

  std::vector<Event> events() const {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  std::vector<Event> events_named(const std::string& name) const {
    std::vector<Event> out;
    for (const auto& event : events())
      if (event.name == name) out.push_back(event);
    return out;
  }
  // The "text" of every "llm-chunk" event, in order.
  std::vector<std::string> chunk_texts() const {
    std::vector<std::string> out;
    for (const auto& event : events_named("llm-chunk"))
      out.push_back(nlohmann::json::parse(event.payload).at("text").get<std::string>());
    return out;
  }

  std::vector<std::string> full_history() {
    const std::string answer = call("llm_get_full_history");
    EXPECT_EQ(answer.rfind("ok:", 0), 0u) << answer;
    return nlohmann::json::parse(answer.substr(3)).get<std::vector<std::string>>();
  }

  // Two workers: while a chat holds one (it waits for its answer's pieces),
  // the other runs every further task alone, in the order they were sent, so a
  // command sent after others sees what their steps before the model lock did.
  common::TaskRuntime runtime_{2, 2};
  commands::AppHandle app_{runtime_};
  std::shared_ptr<LlmState> state_ = std::make_shared<LlmState>();

 private:
  mutable std::mutex events_mutex_;
  std::vector<Event> events_;
};

// The keys of a JSON object text, in their written order.
inline std::vector<std::string> keys_of(const std::string& json_text) {
  std::vector<std::string> keys;
  const auto object = nlohmann::ordered_json::parse(json_text);
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace velmora_lib::llm_module::testing
