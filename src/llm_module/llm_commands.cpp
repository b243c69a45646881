/*
 * Builds the command table for the language model. Each handler unpacks its JSON arguments and
 * calls an operation on the app's LlmState. llm_command runs the operation straight away, while
 * model_command first waits for the model lock without holding a worker and then hands the
 * operation its ModelGuard. Only llm_stop and the two history reads skip the model lock, so they
 * answer even while a generation holds it. llm_chat records the user message as the call arrives,
 * so messages enter the history in call order.
 */
#include "src/lib/command_modules.hpp"

#include "src/llm_module/chat.hpp"
#include "src/llm_module/llm_state.hpp"
#include "src/llm_module/model_operations.hpp"

#include <nlohmann/json.hpp>

namespace velmora_lib::llm_module {
namespace {

using ModelGuard = LlmState::ModelGuard;

// A successful string becomes a JSON string answer; a failure passes through unchanged.
commands::CommandResult text_answer(const common::Result<std::string>& result) {
  if (!result) return result.failure();
  return common::json_string(result.value());
}

// A task command whose handler runs at once with the arguments and the app's LlmState; the null
// fifth field leaves it without a queue key.
commands::CommandSpec llm_command(
    const char* name, std::vector<commands::ArgSpec> args,
    std::function<commands::CommandResult(const nlohmann::json&, LlmState&, commands::AppHandle&)> run) {
  return commands::CommandSpec{name, commands::CommandKind::task, std::move(args),
                               [run = std::move(run)](const commands::CommandCall& call) -> commands::CommandResult {
                                 return run(call.args, *call.app.state<LlmState>(), call.app);
                               },
                               nullptr};
}

// A command that needs the engine: `arrive` runs as the call arrives, then the
// command awaits the model lock without holding a worker, and `run` answers
// with the lock held.
commands::CommandSpec model_command(
    const char* name, std::vector<commands::ArgSpec> args,
    std::function<commands::CommandResult(const nlohmann::json&, LlmState&, ModelGuard&, commands::AppHandle&)> run,
    std::function<void(const nlohmann::json&, LlmState&)> arrive = nullptr) {
  // The name is copied into a std::string so the later continuation does not depend on the
  // caller's char pointer.
  auto start = [name = std::string(name), run = std::move(run), arrive = std::move(arrive)](
                   const commands::CommandCall& call, commands::Responder respond) {
    auto state = call.app.state<LlmState>();
    // arrive runs before the lock is requested, so its effect follows call order even while an
    // earlier command still holds the model.
    if (arrive) arrive(call.args, *state);
    // The continuation keeps its own copy of the arguments because it may run later on a runtime
    // worker, once this call's turn at the lock comes.
    state->lock_model(call.app.runtime(),
                      [name, run, checked = call.args, state, &app = call.app, respond](ModelGuard guard) {
                        // The guard parameter ends with this continuation, which releases the
                        // model lock unless a copy of the guard lives on.
                        respond(commands::run_guarded(name, [&] { return run(checked, *state, guard, app); }));
                      });
  };
  // The handler and key are null and start is set, so the command answers through respond rather
  // than by returning.
  return commands::CommandSpec{name, commands::CommandKind::task, std::move(args), nullptr, nullptr, std::move(start)};
}

// Reads the message argument; json::at throws when the key is absent.
std::string message_arg(const nlohmann::json& args) { return args.at("message").get<std::string>(); }

}  // namespace

std::vector<commands::CommandSpec> llm_commands() {
  std::vector<commands::CommandSpec> list;
  // Loading runs under the model lock, so a second initialize waits for the first and then finds
  // the model loaded.
  list.push_back(model_command("llm_initialize", {{"modelDir", commands::ArgType::string}},
                               [](const nlohmann::json& args, LlmState&, ModelGuard& guard, commands::AppHandle&) {
                                 return text_answer(initialize_llm(guard, args.at("modelDir").get<std::string>()));
                               }));
  // The user message is recorded by the arrive step before the lock wait, and the reply is
  // produced under the lock.
  list.push_back(model_command(
      "llm_chat", {{"message", commands::ArgType::string}},
      [](const nlohmann::json& args, LlmState& state, ModelGuard& guard,
         commands::AppHandle& app) -> commands::CommandResult {
        // Only a failed generation is returned; on success the answer is JSON null.
        if (auto answered = stream_llm_response(state, guard, app, message_arg(args)); !answered)
          return answered.failure();
        return common::json_null();
      },
      [](const nlohmann::json& args, LlmState& state) { record_user_message(state, message_arg(args)); }));
  // Built with llm_command so the stop request never waits behind a running chat's model lock.
  list.push_back(llm_command("llm_stop", {}, [](const nlohmann::json&, LlmState& state, commands::AppHandle&) {
    return text_answer(stop_generation(state));
  }));
  list.push_back(model_command("llm_reset", {},
                               [](const nlohmann::json&, LlmState& state, ModelGuard& guard, commands::AppHandle&) {
                                 return text_answer(reset_conversation(state, guard));
                               }));
  list.push_back(model_command(
      "llm_get_stats", {},
      [](const nlohmann::json&, LlmState&, ModelGuard& guard, commands::AppHandle&) -> commands::CommandResult {
        // get_stats fails when no model is loaded or the engine gives no context info.
        auto stats = get_stats(guard);
        if (!stats) return stats.failure();
        return to_json_text(stats.value());
      }));
  list.push_back(
      llm_command("llm_get_history", {},
                  [](const nlohmann::json&, LlmState& state, commands::AppHandle&) -> commands::CommandResult {
                    // Reads the history under its own lock only, so it answers during a
                    // generation.
                    return to_json_text(get_history(state));
                  }));
  list.push_back(
      llm_command("llm_get_full_history", {},
                  [](const nlohmann::json&, LlmState& state, commands::AppHandle&) -> commands::CommandResult {
                    // The full list is sent as a JSON array of strings.
                    return common::to_json_text(nlohmann::json(get_full_history(state)));
                  }));
  return list;
}

}  // namespace velmora_lib::llm_module
