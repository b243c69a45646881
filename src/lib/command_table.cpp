/*
 * Gathers every module's command list into one table, built once in a fixed order, and routes
 * invocations through it.
 */
#include "src/lib/command_table.hpp"

#include "src/lib/command_modules.hpp"

#include <utility>

namespace velmora_lib {
namespace {

std::vector<commands::CommandSpec> build_table() {
  std::vector<commands::CommandSpec> table;
  auto add = [&table](std::vector<commands::CommandSpec> specs) {
    // Specs are moved out of each module's temporary list, not copied.
    for (auto& spec : specs) table.push_back(std::move(spec));
  };
  // Each module adds its list here, in the order of the table.
  add(permission_commands());
  add(unzip_commands());
  add(recording::microphone_commands());
  add(recording::dual_recording_commands());
  add(transcription::transcription_commands());
  add(llm_module::llm_commands());
  return table;
}

}  // namespace

const std::vector<commands::CommandSpec>& command_table() {
  // Built on the first call; C++ makes this initialization happen once, even under concurrent
  // calls.
  static const std::vector<commands::CommandSpec> table = build_table();
  return table;
}

bool dispatch_command(commands::Invocation& invocation, commands::AppHandle& app) {
  return commands::dispatch_from(command_table(), invocation, app);
}

}  // namespace velmora_lib
