#pragma once
// The shape of one command of the command table: its name, how it runs, the
// arguments it requires, and the function that does its work; and the check
// of a call's arguments against it.

#include "commands/app_handle.hpp"
#include "common/json_text.hpp"
#include "common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

namespace commands {

using CommandResult = common::Result<common::JsonText>;

// Answers the page exactly once: a JSON value, or a message that rejects its call.
using Responder = std::function<void(CommandResult)>;

enum class CommandKind {
  at_once,  // answered on the receiving thread before dispatch returns
  task,     // answered by a task on the runtime's worker threads
};

enum class ArgType {
  string,
  byte_array,  // a JSON array of integers 0 to 255
};

struct ArgSpec {
  std::string key;
  ArgType type;
};

struct CallAccess;

// What a command's work receives.
struct CommandCall {
  const nlohmann::json& args;  // checked against the command's `args`
  AppHandle& app;
  // Who sent the call and what the access check in front of the command
  // granted it (call_access.hpp); empty for the program's own commands.
  const CallAccess& access;
};

struct CommandSpec {
  // The invoked name: "unzip", or "plugin:sql|select" for a plug-in's command,
  // which its host reaches only through the page's access rights.
  std::string name;
  CommandKind kind;
  std::vector<ArgSpec> args;
  // Runs with arguments already checked against `args`.
  std::function<CommandResult(const CommandCall& call)> run;
  // When set, tasks whose arguments give the same non-empty key (across
  // commands) run one after another, in the order their invocations arrived.
  std::function<std::string(const nlohmann::json& args)> serial_key = nullptr;
  // Set in place of `run` for a task that answers later through the responder,
  // from whichever worker it ends on (one that awaits a lock without holding
  // a thread).
  std::function<void(const CommandCall& call, Responder respond)> start = nullptr;
};

// Checks args against the spec; the failure names the key and the command.
common::Status check_arguments(const CommandSpec& spec, const nlohmann::json& args);

// Reads a checked byte_array argument.
std::vector<unsigned char> byte_array_arg(const nlohmann::json& value);

// The work's result, or "Command <name> failed: <cause>" for an exception it threw.
CommandResult run_guarded(const std::string& name, const std::function<CommandResult()>& work);

}  // namespace commands
