#pragma once
// The command table: the one handler of the page's invocations that are not
// plug-in commands.

#include "commands/dispatch.hpp"

#include <vector>

namespace velmora_lib {

// True when the name is one of the table's commands: the invocation is then
// answered, at once or by a task. False hands the invocation back untouched;
// the shell then answers "Command {name} not found".
bool dispatch_command(commands::Invocation& invocation, commands::AppHandle& app);

// Every command of the table, in table order.
const std::vector<commands::CommandSpec>& command_table();

}  // namespace velmora_lib
