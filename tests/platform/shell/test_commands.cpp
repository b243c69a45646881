#include "tests/platform/shell/test_commands.hpp"

#include "platform/plugins/plugin_host.hpp"

namespace app {
const shell::AssetMap& test_page_assets();
}

namespace shell_test {

using velmora_lib::CommandKind;
using velmora_lib::CommandResult;

std::vector<velmora_lib::CommandSpec> test_commands(TestHooks& hooks) {
  auto echo = [](const nlohmann::json& args, velmora_lib::AppHandle&) -> CommandResult {
    return common::to_json_text(args);
  };
  return {
      {"test_echo", CommandKind::at_once, {}, echo, {}},
      {"test_task_echo", CommandKind::task, {}, echo, {}},
      {"test_fail",
       CommandKind::task,
       {{"message", velmora_lib::ArgType::string}},
       [](const nlohmann::json& args, velmora_lib::AppHandle&) -> CommandResult {
         return common::fail(args["message"].get<std::string>());
       },
       {}},
      {"test_emit",
       CommandKind::task,
       {{"event", velmora_lib::ArgType::string}},
       [](const nlohmann::json& args, velmora_lib::AppHandle& app) -> CommandResult {
         const int count = args.value("count", 1);
         for (int i = 0; i < count; ++i) app.emit(args["event"].get<std::string>(), common::to_json_text({{"seq", i}}));
         return common::json_null();
       },
       {}},
      {"test_channel",
       CommandKind::task,
       {},
       [&hooks](const nlohmann::json& args, velmora_lib::AppHandle&) -> CommandResult {
         auto id = args.contains("onProgress") ? plugins::channel_id(args["onProgress"]) : std::nullopt;
         if (!id) return common::fail("no channel");
         const int count = args.value("count", 1);
         for (int i = 0; i < count; ++i)
           if (hooks.channel) hooks.channel(*id, common::to_json_text({{"progress", i}}));
         return common::json_null();
       },
       {}},
      {"test_first_paint",
       CommandKind::at_once,
       {},
       [&hooks](const nlohmann::json& args, velmora_lib::AppHandle&) -> CommandResult {
         if (hooks.first_paint) hooks.first_paint(args);
         return common::json_null();
       },
       {}},
      {"test_report",
       CommandKind::at_once,
       {},
       [&hooks](const nlohmann::json& args, velmora_lib::AppHandle&) -> CommandResult {
         if (hooks.report) hooks.report(args);
         return common::json_null();
       },
       {}},
  };
}

shell::CommandDispatcher dispatcher_over(const std::vector<velmora_lib::CommandSpec>& table) {
  return [&table](velmora_lib::Invocation& invocation, velmora_lib::AppHandle& app) {
    if (!velmora_lib::dispatch_from(table, invocation, app))
      invocation.respond(common::fail(velmora_lib::command_not_found(invocation.name)));
  };
}

shell::AppContext test_context() {
  auto context = app::generate_context();
  if (!context) std::abort();
  context->assets = &app::test_page_assets();
  return std::move(context).value();
}

}  // namespace shell_test
