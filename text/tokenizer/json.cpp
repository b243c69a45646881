/*
 * Typed reads of tokenizer.json fields that report failures as Result messages and never throw.
 * find treats a non-object or a missing key as absent, so every reader accepts any JSON value, and
 * field_name builds the section-and-key text used in every message. parse_document turns parser
 * exceptions into messages and rejects documents nested too deeply for the recursive section
 * readers.
 */
#include "text/tokenizer/json.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/json_bounds.hpp"

#include "common/utf8.hpp"

namespace talvex::tokenizer::json_read {
namespace {

using nlohmann::json;

// For example, ("model BPE", "ignore_merges") gives: model BPE field "ignore_merges".
std::string field_name(std::string_view section, std::string_view key) {
  std::string name(section);
  name += " field \"";
  name += key;
  name += '"';
  return name;
}

// A non-object yields nullptr here, so readers report a missing or ill-typed field instead of the
// JSON library throwing.
const json* find(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Binary mode keeps the bytes exactly as they are on disk.
common::Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return common::fail("cannot open " + path.string() + ": " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  // bad() catches a read error that happens after the open succeeded.
  if (file.bad()) return common::fail("cannot read " + path.string());
  return text.str();
}

common::Result<json> parse_document(std::string_view text) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& error) {
    // The parser quotes what it last read, which may be the ill-formed bytes.
    return common::fail("not valid JSON: " + common::utf8::to_valid_utf8(error.what()));
  }
  if (!common::json_depth_within(document))
    return common::fail("the tokenizer file is " + common::json_too_deep_text());
  return document;
}

const json& section_or_null(const json& document, std::string_view key) {
  // A static null lets the function return a reference that stays valid after the call returns;
  // callers test it with is_null.
  static const json null_value;
  const json* section = find(document, key);
  return section == nullptr ? null_value : *section;
}

common::Result<std::string> type_of(const json& object, std::string_view section) {
  if (!object.is_object()) return common::fail(std::string(section) + " must be an object");
  const json* type = find(object, "type");
  if (type == nullptr || !type->is_string()) return common::fail(std::string(section) + " has no \"type\" string");
  return type->get<std::string>();
}

common::Result<std::string> string_field(const json& object, std::string_view key, std::string_view section) {
  const json* value = find(object, key);
  if (value == nullptr || !value->is_string()) return common::fail(field_name(section, key) + " must be a string");
  return value->get<std::string>();
}

common::Result<std::optional<std::string>> optional_string(const json& object, std::string_view key,
                                                           std::string_view section) {
  const json* value = find(object, key);
  // A null field counts the same as a missing one.
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return common::fail(field_name(section, key) + " must be a string");
  return std::optional<std::string>{value->get<std::string>()};
}

common::Result<bool> optional_bool(const json& object, std::string_view key, bool fallback, std::string_view section) {
  const json* value = find(object, key);
  if (value == nullptr || value->is_null()) return fallback;
  if (!value->is_boolean()) return common::fail(field_name(section, key) + " must be true or false");
  return value->get<bool>();
}

common::Result<std::uint32_t> id_value(const json& value, std::string_view what) {
  // Both unsigned and non-negative signed integers pass. A float such as 5.0 fails because it is
  // not an integer type, and -1 fails the sign test.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return common::fail(std::string(what) + " must be a non-negative whole number");
  }
  const auto number = value.get<std::uint64_t>();
  // For example, 4294967296 passes the type test but fails here as out of range.
  if (number > UINT32_MAX) return common::fail(std::string(what) + " is out of range: " + std::to_string(number));
  return static_cast<std::uint32_t>(number);
}

// Unlike id_value, this read has no 32-bit bound.
common::Result<std::uint64_t> unsigned_field(const json& object, std::string_view key, std::string_view section) {
  const json* value = find(object, key);
  if (value == nullptr ||
      !(value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0))) {
    return common::fail(field_name(section, key) + " must be a non-negative whole number");
  }
  return value->get<std::uint64_t>();
}

common::Result<std::string> char_field(const json& object, std::string_view key, std::string_view fallback,
                                       std::string_view section) {
  const json* value = find(object, key);
  // The fallback is returned without the one-character check.
  if (value == nullptr || value->is_null()) return std::string(fallback);
  if (!value->is_string()) return common::fail(field_name(section, key) + " must be a string");
  auto text = value->get<std::string>();
  const auto c = common::utf8::decode_code_point(text, 0);
  // The first code point must cover the whole string. For example, "ab" decodes 1 byte out of 2
  // and fails, while a 3-byte single character passes.
  if (!c || c->length != text.size()) return common::fail(field_name(section, key) + " must be one character");
  return text;
}

}  // namespace talvex::tokenizer::json_read
