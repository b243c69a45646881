/*
 * Builds the test command table, a dispatcher answering over it, and a context serving the test
 * page's assets. Commands that reach the shell do so only through the TestHooks passed in: each
 * such lambda captures hooks by reference and checks the hook is set before calling it, so hooks
 * can be filled after the table is built but must outlive it. dispatcher_over likewise holds table
 * by reference, so the table must outlive the dispatcher.
 */
#include "tests/platform/shell/test_commands.hpp"

#include "platform/plugins/plugin_host.hpp"

namespace app {
// The test page's asset map, which test_context puts into the context.
const shell::AssetMap& test_page_assets();
}

namespace shell_test {

using commands::CommandKind;
using commands::CommandResult;

std::vector<commands::CommandSpec> test_commands(TestHooks& hooks) {
  // Answers with the call's arguments as they came.
  auto echo = [](const commands::CommandCall& call) -> CommandResult { return common::to_json_text(call.args); };
  return {
      {"test_echo", CommandKind::at_once, {}, echo, {}},
      {"test_task_echo", CommandKind::task, {}, echo, {}},
      {"test_fail",
       CommandKind::task,
       {{"message", commands::ArgType::string}},
       [](const commands::CommandCall& call) -> CommandResult {
         // message is declared as a required string, so a call without it is refused before this
         // runs.
         return common::fail(call.args["message"].get<std::string>());
       },
       {}},
      {"test_emit",
       CommandKind::task,
       {{"event", commands::ArgType::string}},
       [](const commands::CommandCall& call) -> CommandResult {
         // count defaults to 1; the events carry seq 0 to count-1 in order.
         const int count = call.args.value("count", 1);
         for (int i = 0; i < count; ++i)
           call.app.emit(call.args["event"].get<std::string>(), common::to_json_text({{"seq", i}}));
         return common::json_null();
       },
       {}},
      {"test_channel",
       CommandKind::task,
       {},
       [&hooks](const commands::CommandCall& call) -> CommandResult {
         // A missing or unusable onProgress gives no channel id, and the call fails with "no
         // channel".
         auto id = call.args.contains("onProgress") ? plugins::channel_id(call.args["onProgress"]) : std::nullopt;
         if (!id) return common::fail("no channel");
         const int count = call.args.value("count", 1);
         for (int i = 0; i < count; ++i)
           if (hooks.channel) hooks.channel(*id, common::to_json_text({{"progress", i}}));
         return common::json_null();
       },
       {}},
      {"test_first_paint",
       CommandKind::at_once,
       {},
       [&hooks](const commands::CommandCall& call) -> CommandResult {
         if (hooks.first_paint) hooks.first_paint(call.args);
         return common::json_null();
       },
       {}},
      {"test_report",
       CommandKind::at_once,
       {},
       [&hooks](const commands::CommandCall& call) -> CommandResult {
         if (hooks.report) hooks.report(call.args);
         return common::json_null();
       },
       {}},
  };
}

shell::CommandDispatcher dispatcher_over(const std::vector<commands::CommandSpec>& table) {
  return [&table](commands::Invocation& invocation, commands::AppHandle& app) {
    // Names not in the table are answered with command_not_found, e.g. "Command Test_echo not
    // found".
    if (!commands::dispatch_from(table, invocation, app))
      invocation.respond(common::fail(commands::command_not_found(invocation.name)));
  };
}

shell::AppContext test_context() {
  auto context = app::generate_context();
  // The tests cannot run without the application's context, so a failure aborts.
  if (!context) std::abort();
  // Only the assets change; the rest of the application's context stays as generated.
  context->assets = &app::test_page_assets();
  return std::move(context).value();
}

}  // namespace shell_test
