/*
 * Turns a JSON number array into bytes, and runs command work so that a thrown std::exception
 * becomes a failure naming the command.
 */
#include "src/lib/command.hpp"

#include <exception>

namespace velmora_lib {

std::vector<unsigned char> byte_array_arg(const nlohmann::json& value) {
  std::vector<unsigned char> bytes;
  bytes.reserve(value.size());
  // Values above 255 wrap modulo 256; for example, 300 gives 44.
  for (const auto& v : value) bytes.push_back(static_cast<unsigned char>(v.get<unsigned>()));
  return bytes;
}

CommandResult run_guarded(const std::string& name, const std::function<CommandResult()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return common::fail("Command " + name + " failed: " + e.what());
  }
}

}  // namespace velmora_lib
