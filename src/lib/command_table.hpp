#pragma once
// The command table: the one handler of the page's invocations that are not
// plug-in commands.

#include "src/lib/command.hpp"

#include <nlohmann/json.hpp>  // an invocation holds its arguments

#include <functional>
#include <string>

namespace velmora_lib {

struct Invocation {
  std::string name;
  nlohmann::json args;
  Responder respond;
};

// True when the name is one of the table's commands: the invocation is then
// answered, at once or by a task. False hands the invocation back untouched;
// the shell then answers "Command {name} not found".
bool dispatch_command(Invocation& invocation, AppHandle& app);

// dispatch_command over another table (tests, and the plug-in host's own commands).
bool dispatch_from(const std::vector<CommandSpec>& table, Invocation& invocation, AppHandle& app);

// The message the shell answers for a name the table does not hold.
std::string command_not_found(const std::string& name);

// Every command of the table, in table order.
const std::vector<CommandSpec>& command_table();

}  // namespace velmora_lib
