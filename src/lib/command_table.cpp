#include "src/lib/command_table.hpp"

#include "src/lib/command_modules.hpp"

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

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

bool dispatch_command(Invocation& invocation, AppHandle& app) {
  return dispatch_from(command_table(), invocation, app);
}

}  // namespace velmora_lib
