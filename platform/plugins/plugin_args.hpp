#pragma once
// Reading a plug-in command's JSON arguments with messages that name the key.

#include "common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace plugins {

// The string under `key`; missing or of another type fails naming the key.
common::Result<std::string> string_arg(const nlohmann::json& args, const char* key);

// The value under `key` when it is present and not null.
std::optional<nlohmann::json> optional_arg(const nlohmann::json& args, const char* key);

// A JSON number that is a whole number >= 0.
std::optional<std::uint64_t> count_value(const nlohmann::json& value);

// The boolean under options.`key`, or `fallback`.
bool option_flag(const nlohmann::json& args, const char* key, bool fallback);

}  // namespace plugins
