#include "src/lib/command_table.hpp"

#include "src/lib/command_modules.hpp"

#include "common/json_bounds.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace velmora_lib {
namespace {

std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> table;
  auto add = [&table](std::vector<CommandSpec> specs) {
    for (auto& spec : specs) table.push_back(std::move(spec));
  };
  // Each module adds its list here, in the order of the table.
  add(permission_commands());
  add(unzip_commands());
  add(recording::microphone_commands());
  add(recording::dual_recording_commands());
  add(transcription::commands());
  add(llm_module::commands());
  return table;
}

const char* json_type_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::binary: return "binary";
    case nlohmann::json::value_t::discarded: return "discarded";
    default: return "number";
  }
}

bool is_byte(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 255;
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n >= 0 && n <= 255;
  }
  return false;
}

std::string argument_error(const CommandSpec& spec, const std::string& key, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + spec.name + "`: " + cause;
}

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

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

common::Status check_arguments(const CommandSpec& spec, const nlohmann::json& args) {
  for (const auto& arg : spec.args) {
    if (!args.is_object() || !args.contains(arg.key))
      return common::fail(argument_error(spec, arg.key, "missing required key " + arg.key));
    const auto& value = args.at(arg.key);
    switch (arg.type) {
      case ArgType::string:
        if (!value.is_string())
          return common::fail(
              argument_error(spec, arg.key, std::string("invalid type: ") + json_type_text(value) + ", expected a string"));
        break;
      case ArgType::byte_array:
        if (!value.is_array())
          return common::fail(argument_error(
              spec, arg.key, std::string("invalid type: ") + json_type_text(value) + ", expected a sequence"));
        for (const auto& element : value)
          if (!is_byte(element))
            return common::fail(argument_error(
                spec, arg.key, std::string("invalid value: ") + common::json_excerpt(element) + ", expected u8"));
        break;
    }
  }
  return {};
}

bool dispatch_command(Invocation& invocation, AppHandle& app) {
  return dispatch_from(command_table(), invocation, app);
}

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
