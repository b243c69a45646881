/*
 * Writes each row straight into text_ as JSON while SQLite steps. add_row adds the row separator
 * and braces, builds the member list once per statement, and hands each column to add_value, which
 * picks true/false, a number, a string, a byte list or null by the value's SQLite type. Before any
 * text of variable length is appended, reserve checks an upper bound of its size; reserve(0)
 * afterwards catches the short fixed pieces. finish closes the list.
 */
#include "platform/plugins/sql_answer.hpp"

#include "platform/plugins/byte_list.hpp"

#include <nlohmann/json.hpp>

#include "common/utf8.hpp"

#include <algorithm>
#include <charconv>

namespace plugins {
namespace {

void append_json_string(std::string& out, std::string text) {
  out += nlohmann::json(std::move(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The most text `text` can become as a JSON string: escapes lengthen a
// character to at most six bytes, and each byte of invalid UTF-8 becomes
// the three of U+FFFD.
std::size_t quoted_size_bound(std::string_view text) {
  const bool valid = common::utf8::is_valid_utf8(text);
  std::size_t size = text.size() + 2;
  for (const unsigned char c : text) {
    // Example: a"b gives 3 + 2 + 5 = 10, while the real text "a\"b" takes 6.
    if (c < 0x20 || c == '"' || c == '\\') size += 5;
    else if (c >= 0x80 && !valid) size += 2;
  }
  return size;
}

bool is_boolean_column(sqlite3_stmt* statement, int column) {
  const char* declared = sqlite3_column_decltype(statement, column);
  if (declared == nullptr) return false;
  // Only these exact spellings count; "Boolean", or a column with no declared type such as an
  // expression, keeps its integers as numbers.
  const std::string_view type(declared);
  return type == "BOOLEAN" || type == "BOOL" || type == "boolean" || type == "bool";
}

}  // namespace

common::Status SqlAnswer::reserve(std::size_t bytes) const {
  // With bytes = 0 this fails once text already appended has passed the bound.
  if (text_.size() + bytes > kMaxAnswerBytes)
    return common::fail("error returned from database: the answer exceeds " + std::to_string(kMaxAnswerBytes >> 20) +
                        " MiB");
  return {};
}

common::Status SqlAnswer::add_row(sqlite3_stmt* statement) {
  // rows_ counts across every statement of one query, so row 1,000,001 fails however the rows are
  // split.
  if (++rows_ > kMaxAnswerRows)
    return common::fail("error returned from database: the answer exceeds " + std::to_string(kMaxAnswerRows) +
                        " rows");
  // Example: columns a, b, a give members ("a", 2) and ("b", 1).
  if (statement != named_for_) {
    named_for_ = statement;
    members_.clear();
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const char* name = sqlite3_column_name(statement, c);
      std::string key = name != nullptr ? name : "";
      auto same = std::find_if(members_.begin(), members_.end(), [&](const auto& m) { return m.first == key; });
      if (same != members_.end())
        same->second = c;
      else
        members_.emplace_back(std::move(key), c);
    }
  }
  // rows_ already counts this row, so every row after the first is preceded by a comma.
  if (rows_ > 1) text_ += ',';
  text_ += '{';
  for (std::size_t m = 0; m < members_.size(); ++m) {
    if (m > 0) text_ += ',';
    // The extra byte is for the colon.
    if (auto room = reserve(quoted_size_bound(members_[m].first) + 1); !room) return room;
    append_json_string(text_, members_[m].first);
    text_ += ':';
    if (auto added = add_value(statement, members_[m].second); !added) return added;
  }
  text_ += '}';
  return reserve(0);
}

common::Status SqlAnswer::add_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: {
      const auto n = sqlite3_column_int64(statement, column);
      if (is_boolean_column(statement, column)) {
        text_ += n != 0 ? "true" : "false";
      } else {
        char digits[24];
        // 24 bytes hold any int64 in decimal, which is at most 20 characters.
        text_.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
      }
      return reserve(0);
    }
    case SQLITE_FLOAT:
      text_ += nlohmann::json(sqlite3_column_double(statement, column)).dump();
      return reserve(0);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // Null text is written as an empty string; the byte count is read after the text, so it
      // measures that text.
      const auto size = text != nullptr ? static_cast<std::size_t>(sqlite3_column_bytes(statement, column)) : 0;
      if (text == nullptr) text = "";
      if (auto room = reserve(quoted_size_bound({text, size})); !room) return room;
      append_json_string(text_, std::string(text, size));
      return reserve(0);
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      // A zero-length blob can come back as null and is written as an empty byte list.
      const auto size = bytes != nullptr ? static_cast<std::size_t>(sqlite3_column_bytes(statement, column)) : 0;
      if (auto room = reserve(byte_list_size(bytes, size)); !room) return room;
      append_byte_list(text_, bytes, size);
      return reserve(0);
    }
    default:
      text_ += "null";
      return reserve(0);
  }
}

std::string SqlAnswer::finish() && {
  text_ += ']';
  return std::move(text_);
}

}  // namespace plugins
