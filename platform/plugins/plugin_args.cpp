/*
 * Reads plug-in JSON arguments, turning a missing or mistyped key into a failure that names the
 * key, which commands pass straight back.
 */
#include "platform/plugins/plugin_args.hpp"

#include <nlohmann/json.hpp>

namespace plugins {

common::Result<std::string> string_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return common::fail(std::string("missing required key ") + key);
  const auto& value = args[key];
  if (!value.is_string()) return common::fail(std::string("invalid type for ") + key + ", expected a string");
  return value.get<std::string>();
}

std::optional<nlohmann::json> optional_arg(const nlohmann::json& args, const char* key) {
  // An explicit null counts as absent, so {"ext": null} behaves like leaving ext out.
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return std::nullopt;
  return args[key];
}

std::optional<std::uint64_t> count_value(const nlohmann::json& value) {
  // A negative integer or any float, even 3.0, gives nullopt.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

bool option_flag(const nlohmann::json& args, const char* key, bool fallback) {
  auto options = optional_arg(args, "options");
  // A non-boolean value, e.g. "recursive": "yes", silently gives the fallback.
  if (!options || !options->is_object() || !options->contains(key) || !(*options)[key].is_boolean()) return fallback;
  return (*options)[key].get<bool>();
}

}  // namespace plugins
