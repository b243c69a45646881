#include "commands/dispatch.hpp"

#include "commands/call_access.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <utility>

namespace commands {
namespace {

CommandResult run_checked(const CommandSpec& spec, const CommandCall& call) {
  if (auto checked = check_arguments(spec, call.args); !checked) return checked.failure();
  return run_guarded(spec.name, [&] { return spec.run(call); });
}

// A task that answers later: started here, answered wherever it ends.
void start_checked(const CommandSpec& spec, const CommandCall& call, const Responder& respond) {
  if (auto checked = check_arguments(spec, call.args); !checked) return respond(checked.failure());
  auto started = run_guarded(spec.name, [&]() -> CommandResult {
    spec.start(call, respond);
    return common::json_null();
  });
  if (!started) respond(started.failure());
}

// Makes sure the page hears exactly one answer, whichever path gives it.
Responder answer_once(Responder respond) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [respond = std::move(respond), answered](CommandResult result) {
    if (!answered->exchange(true)) respond(std::move(result));
  };
}

}  // namespace

Invocation::Invocation(std::string command, nlohmann::json args, Responder responder)
    : name(std::move(command)),
      respond(std::move(responder)),
      args_(std::make_unique<nlohmann::json>(std::move(args))) {}
Invocation::Invocation(Invocation&&) noexcept = default;
Invocation& Invocation::operator=(Invocation&&) noexcept = default;
Invocation::~Invocation() = default;

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

void dispatch_to(std::shared_ptr<const CommandSpec> command, std::shared_ptr<const CallAccess> access,
                 Invocation& invocation, AppHandle& app) {
  Responder respond = answer_once(std::move(invocation.respond));
  if (command->kind == CommandKind::at_once) {
    respond(run_checked(*command, CommandCall{invocation.args(), app, *access}));
    return;
  }
  // The order key is decided now, as the call arrives, not when the task runs.
  std::string key;
  if (command->serial_key && check_arguments(*command, invocation.args())) key = command->serial_key(invocation.args());
  auto task = [command, access, args = std::move(invocation.args()), respond, &app]() mutable {
    const CommandCall call{args, app, *access};
    if (command->start)
      start_checked(*command, call, respond);
    else
      respond(run_checked(*command, call));
  };
  if (!key.empty())
    app.runtime().spawn_serial(key, std::move(task));
  else
    app.runtime().spawn(std::move(task));
}

bool dispatch_from(const std::vector<CommandSpec>& table, Invocation& invocation, AppHandle& app) {
  const CommandSpec* spec = nullptr;
  for (const auto& candidate : table)
    if (candidate.name == invocation.name) spec = &candidate;
  if (spec == nullptr) return false;
  // The table outlives every task it starts: a reference that owns nothing.
  // The program's own commands carry no access list.
  static const auto no_access = std::make_shared<const CallAccess>();
  dispatch_to(std::shared_ptr<const CommandSpec>(std::shared_ptr<const void>(), spec), no_access, invocation, app);
  return true;
}

}  // namespace commands
