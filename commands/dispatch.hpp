#pragma once
// One invocation from the page, and its dispatch over a table of commands:
// the argument check, at-once or task runs, and the single answer.

#include "commands/command.hpp"

#include <nlohmann/json.hpp>  // an invocation holds its arguments

#include <functional>
#include <string>
#include <vector>

namespace velmora_lib {

struct Invocation {
  std::string name;
  nlohmann::json args;
  Responder respond;
};

// True when the name is one of the table's commands: the invocation is then
// answered, at once or by a task. False hands the invocation back untouched.
bool dispatch_from(const std::vector<CommandSpec>& table, Invocation& invocation, AppHandle& app);

// The message the shell answers for a name no table holds.
std::string command_not_found(const std::string& name);

}  // namespace velmora_lib
