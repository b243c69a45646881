#include "commands/dispatch.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace velmora_lib {
namespace {

CommandResult run_checked(const CommandSpec& spec, const nlohmann::json& args, AppHandle& app) {
  if (auto checked = check_arguments(spec, args); !checked) return checked.failure();
  return run_guarded(spec.name, [&] { return spec.run(args, app); });
}

// A task that answers later: started here, answered wherever it ends.
void start_checked(const CommandSpec& spec, const nlohmann::json& args, AppHandle& app, const Responder& respond) {
  if (auto checked = check_arguments(spec, args); !checked) return respond(checked.failure());
  auto started = run_guarded(spec.name, [&]() -> CommandResult {
    spec.start(args, app, respond);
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

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

bool dispatch_from(const std::vector<CommandSpec>& table, Invocation& invocation, AppHandle& app) {
  const CommandSpec* spec = nullptr;
  for (const auto& candidate : table)
    if (candidate.name == invocation.name) spec = &candidate;
  if (spec == nullptr) return false;

  Responder respond = answer_once(std::move(invocation.respond));
  if (spec->kind == CommandKind::at_once) {
    respond(run_checked(*spec, invocation.args, app));
    return true;
  }
  // The order key is decided now, as the call arrives, not when the task runs.
  std::string key;
  if (spec->serial_key && check_arguments(*spec, invocation.args)) key = spec->serial_key(invocation.args);
  auto task = [spec, args = std::move(invocation.args), respond, &app]() mutable {
    if (spec->start)
      start_checked(*spec, args, app, respond);
    else
      respond(run_checked(*spec, args, app));
  };
  if (!key.empty())
    app.runtime().spawn_serial(key, std::move(task));
  else
    app.runtime().spawn(std::move(task));
  return true;
}

}  // namespace velmora_lib
