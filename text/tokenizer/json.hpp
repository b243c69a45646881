#pragma once
// Typed reads of tokenizer.json fields. Each read checks the field's JSON type
// and fails with a message naming the section and the field; nothing throws.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace talvex::tokenizer::json_read {

// The whole file's bytes; the message names the path and the cause.
common::Result<std::string> read_file(const std::filesystem::path& path);
// A parsed tokenizer.json text; the message is "not valid JSON: " and the cause,
// or "the tokenizer file is nested deeper than 64 levels": the section readers
// recurse once per level, so no deeper document reaches them.
common::Result<nlohmann::json> parse_document(std::string_view text);

// The member `key` of a document object, or a null value when it has none.
const nlohmann::json& section_or_null(const nlohmann::json& document, std::string_view key);

// The "type" string of a section; `section` names it in messages ("decoder").
common::Result<std::string> type_of(const nlohmann::json& object, std::string_view section);

// A required string field.
common::Result<std::string> string_field(const nlohmann::json& object, std::string_view key, std::string_view section);
// A string field that may be missing or null (then nullopt).
common::Result<std::optional<std::string>> optional_string(const nlohmann::json& object, std::string_view key,
                                                           std::string_view section);
// A boolean field that may be missing or null (then `fallback`).
common::Result<bool> optional_bool(const nlohmann::json& object, std::string_view key, bool fallback,
                                   std::string_view section);
// A non-negative whole number that fits 32 bits.
common::Result<std::uint32_t> id_value(const nlohmann::json& value, std::string_view what);
// A required non-negative whole-number field.
common::Result<std::uint64_t> unsigned_field(const nlohmann::json& object, std::string_view key,
                                             std::string_view section);
// A one-character string field (a single Unicode scalar value); missing or
// null gives `fallback`.
common::Result<std::string> char_field(const nlohmann::json& object, std::string_view key, std::string_view fallback,
                                       std::string_view section);

}  // namespace talvex::tokenizer::json_read
