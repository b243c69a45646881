// How long llm_get_history and llm_stop take to answer while a generation is
// held and 40 more chats wait for the model, on a runtime of the application's
// size (16 workers). Prints the slowest answer of each over the rounds, in
// milliseconds; the target is under 100 ms.

#include "bench/machine_state.hpp"
#include "src/lib/command_table.hpp"
#include "src/llm_module/llm_state.hpp"
#include "tests/llm/engine/scripted_model.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using llm_engine::scripted::testing::Script;
using llm_engine::scripted::testing::ScriptedModel;

constexpr int kQueuedChats = 40;

// The callback owns the promise through the shared pointer, so it stays valid after send returns;
// the future resolves to whether the command succeeded.
std::shared_future<bool> send(commands::AppHandle& app, const std::string& name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto answer = promise->get_future().share();
  commands::Invocation invocation{name, std::move(args),
                                  [promise](commands::CommandResult result) { promise->set_value(result.ok()); }};
  velmora_lib::dispatch_command(invocation, app);
  return answer;
}

// The time runs from dispatch to the answer, and a failed command still yields its time.
double answer_ms(commands::AppHandle& app, const std::string& name) {
  const auto start = Clock::now();
  if (!send(app, name, nlohmann::json::object()).get()) std::fprintf(stderr, "%s failed\n", name.c_str());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int rounds = quick ? 3 : 30;
  bench::print_machine_state("llm commands bench");
  // Only std::cout is silenced; the figures go out through printf and still print.
  std::cout.setstate(std::ios_base::badbit);  // the commands' progress lines are not figures
  common::TaskRuntime runtime(16, 16);
  commands::AppHandle app(runtime);
  double history_worst = 0.0;
  double stop_worst = 0.0;
  for (int round = 0; round < rounds; ++round) {
    // A fresh state each round keeps history and queued chats from carrying over.
    app.manage(std::make_shared<velmora_lib::llm_module::LlmState>());
    ScriptedModel model(Script{{"pieces", {"a"}}, {"hold_at_step", 1}});
    if (!send(app, "llm_initialize", {{"modelDir", model.folder().string()}}).get()) {
      std::fprintf(stderr, "the scripted model did not load\n");
      return 1;
    }
    std::vector<std::shared_future<bool>> chats{send(app, "llm_chat", {{"message", "first"}})};
    // The queued chats are sent only once the first generation is held, so they really wait behind
    // it.
    if (!model.control().wait_until_held()) {
      std::fprintf(stderr, "the first generation was never held\n");
      return 1;
    }
    for (int i = 0; i < kQueuedChats; ++i) chats.push_back(send(app, "llm_chat", {{"message", "queued"}}));
    // Both commands are timed while the hold is still on and all 40 chats are waiting.
    history_worst = std::max(history_worst, answer_ms(app, "llm_get_history"));
    stop_worst = std::max(stop_worst, answer_ms(app, "llm_stop"));
    // Releasing the hold lets every chat finish before the next round replaces the state.
    model.control().open();
    for (auto& chat : chats) chat.wait();
  }
  std::printf("llm_get_history behind %d waiting chats: %.2f ms (slowest of %d)\n", kQueuedChats, history_worst,
              rounds);
  std::printf("llm_stop behind %d waiting chats: %.2f ms (slowest of %d)\n", kQueuedChats, stop_worst, rounds);
  runtime.shutdown();
  return 0;
}
