// The command table's argument parsing: the input is the arguments object as
// the page sends it, checked against commands of each argument shape of the
// table, and read as the commands read it once it passes.

#include "commands/command.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

using commands::ArgType;
using commands::CommandKind;
using commands::CommandSpec;

std::vector<CommandSpec> argument_shapes() {
  return {
      {"llm_stop", CommandKind::task, {}, nullptr, nullptr},
      {"check_perm", CommandKind::at_once, {{"service", ArgType::string}}, nullptr, nullptr},
      {"unzip", CommandKind::task, {{"filename", ArgType::string}, {"folder", ArgType::string}}, nullptr, nullptr},
      {"append_audio_data",
       CommandKind::task,
       {{"filepath", ArgType::string}, {"audioData", ArgType::byte_array}},
       nullptr,
       nullptr},
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<CommandSpec> specs = argument_shapes();
  const auto args = nlohmann::json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  for (const auto& spec : specs) {
    if (!commands::check_arguments(spec, args)) continue;
    for (const auto& arg : spec.args) {
      const auto& value = args.at(arg.key);
      if (arg.type == ArgType::string) (void)value.get_ref<const std::string&>();
      // A checked byte array reads back as one byte per element.
      if (arg.type == ArgType::byte_array && commands::byte_array_arg(value).size() != value.size()) std::abort();
    }
  }
  return 0;
}
