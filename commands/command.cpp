/*
 * Checks a call's JSON arguments against the required keys and types of a CommandSpec, reads byte
 * arrays that passed the check, and turns an exception from a command's work into a failed result.
 * check_arguments stops at the first fault, and its message names both the key and the command.
 */
#include "commands/command.hpp"

#include "common/json_bounds.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace commands {
namespace {

// Every numeric kind (integer, unsigned or float) falls through to the default, "number".
const char* json_type_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::binary:
      return "binary";
    case nlohmann::json::value_t::discarded:
      return "discarded";
    default:
      return "number";
  }
}

// Accepts whole numbers from 0 to 255 of either integer kind; floats such as 1.0 and negative
// numbers are rejected.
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

}  // namespace

// The cast through unsigned relies on check_arguments having already limited each element to
// 0..255.
std::vector<unsigned char> byte_array_arg(const nlohmann::json& value) {
  std::vector<unsigned char> bytes;
  bytes.reserve(value.size());
  for (const auto& v : value) bytes.push_back(static_cast<unsigned char>(v.get<unsigned>()));
  return bytes;
}

// Only std::exception and its subclasses are turned into failures; anything else thrown
// propagates.
CommandResult run_guarded(const std::string& name, const std::function<CommandResult()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return common::fail("Command " + name + " failed: " + e.what());
  }
}

// When args is not an object, the first required key fails as missing. A spec with no args accepts
// any value, even null.
common::Status check_arguments(const CommandSpec& spec, const nlohmann::json& args) {
  for (const auto& arg : spec.args) {
    if (!args.is_object() || !args.contains(arg.key))
      return common::fail(argument_error(spec, arg.key, "missing required key " + arg.key));
    const auto& value = args.at(arg.key);
    switch (arg.type) {
      case ArgType::string:
        if (!value.is_string())
          return common::fail(argument_error(
              spec, arg.key, std::string("invalid type: ") + json_type_text(value) + ", expected a string"));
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

}  // namespace commands
