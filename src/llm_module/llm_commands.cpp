#include "src/lib/command_modules.hpp"

#include "src/llm_module/chat.hpp"
#include "src/llm_module/llm_state.hpp"
#include "src/llm_module/model_operations.hpp"

#include <nlohmann/json.hpp>

namespace velmora_lib::llm_module {
namespace {

CommandResult text_answer(const common::Result<std::string>& result) {
  if (!result) return result.failure();
  return common::json_string(result.value());
}

CommandSpec llm_command(const char* name, std::vector<ArgSpec> args,
                        std::function<CommandResult(const nlohmann::json&, LlmState&, AppHandle&)> run) {
  return CommandSpec{name, CommandKind::task, std::move(args),
                     [run = std::move(run)](const nlohmann::json& checked, AppHandle& app) -> CommandResult {
                       return run(checked, *app.state<LlmState>(), app);
                     },
                     nullptr};
}

}  // namespace

std::vector<CommandSpec> commands() {
  std::vector<CommandSpec> list;
  list.push_back(llm_command("llm_initialize", {{"modelDir", ArgType::string}},
                             [](const nlohmann::json& args, LlmState& state, AppHandle&) {
                               return text_answer(initialize_llm(state, args.at("modelDir").get<std::string>()));
                             }));
  list.push_back(llm_command("llm_chat", {{"message", ArgType::string}},
                             [](const nlohmann::json& args, LlmState& state, AppHandle& app) -> CommandResult {
                               auto answered =
                                   stream_llm_response(state, app, args.at("message").get<std::string>());
                               if (!answered) return answered.failure();
                               return common::json_null();
                             }));
  list.push_back(llm_command("llm_stop", {}, [](const nlohmann::json&, LlmState& state, AppHandle&) {
    return text_answer(stop_generation(state));
  }));
  list.push_back(llm_command("llm_reset", {}, [](const nlohmann::json&, LlmState& state, AppHandle&) {
    return text_answer(reset_conversation(state));
  }));
  list.push_back(
      llm_command("llm_get_stats", {}, [](const nlohmann::json&, LlmState& state, AppHandle&) -> CommandResult {
        auto stats = get_stats(state);
        if (!stats) return stats.failure();
        return to_json_text(stats.value());
      }));
  list.push_back(
      llm_command("llm_get_history", {}, [](const nlohmann::json&, LlmState& state, AppHandle&) -> CommandResult {
        return to_json_text(get_history(state));
      }));
  list.push_back(llm_command("llm_get_full_history", {},
                             [](const nlohmann::json&, LlmState& state, AppHandle&) -> CommandResult {
                               return common::to_json_text(nlohmann::json(get_full_history(state)));
                             }));
  return list;
}

}  // namespace velmora_lib::llm_module
