#pragma once
// A command table for driving the shell with its test page, and the shell
// assembled around it the way start-up assembles the real one.

#include "app/context.hpp"
#include "platform/shell/application.hpp"
#include "src/lib/command_table.hpp"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace shell_test {

struct TestHooks {
  std::function<void(const nlohmann::json& args)> first_paint;  // the page has painted
  std::function<void(const nlohmann::json& args)> report;       // the page reports something
  std::function<void(std::uint64_t channel, const common::JsonText& message)> channel;
};

// test_echo (at once) and test_task_echo (task) answer their arguments;
// test_fail fails with args.message; test_emit emits args.count events
// args.event with {seq} from a task; test_channel sends args.count messages
// on the channel args.onProgress; test_first_paint and test_report call the hooks.
std::vector<commands::CommandSpec> test_commands(TestHooks& hooks);

// Answers like the program's table does, over `table`.
shell::CommandDispatcher dispatcher_over(const std::vector<commands::CommandSpec>& table);

// The application's context with the test page's files.
shell::AppContext test_context();

}  // namespace shell_test
