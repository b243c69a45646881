#pragma once
// One invocation from the page, and its dispatch: the argument check, at-once
// or task runs in the order of their serial keys, and the single answer. The
// program's table and the plug-ins' commands are both CommandSpecs, and both
// go through dispatch_to.

#include "commands/command.hpp"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

namespace commands {

class Invocation {
 public:
  Invocation(std::string command, nlohmann::json args, Responder responder);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  ~Invocation();

  // The JSON arguments: held behind a pointer, so that this header needs no
  // more of JSON than its declarations.
  nlohmann::json& args() { return *args_; }
  const nlohmann::json& args() const { return *args_; }

  std::string name;
  Responder respond;

 private:
  std::unique_ptr<nlohmann::json> args_;
};

// Runs `command` for the invocation: at once on this thread, or as a task on
// the runtime (one after another with the tasks of the same serial key, in
// the order they arrived) that answers when it ends. The command receives
// `access`, what the check in front of it granted the caller. The page hears
// exactly one answer, whichever path gives it; an exception becomes
// "Command <name> failed: <cause>".
void dispatch_to(std::shared_ptr<const CommandSpec> command, std::shared_ptr<const CallAccess> access,
                 Invocation& invocation, AppHandle& app);

// True when the name is one of the table's commands: the invocation is then
// answered, at once or by a task. False hands the invocation back untouched.
bool dispatch_from(const std::vector<CommandSpec>& table, Invocation& invocation, AppHandle& app);

// The message the shell answers for a name no table holds.
std::string command_not_found(const std::string& name);

}  // namespace commands
