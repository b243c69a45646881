#pragma once
// SqlAnswer: the JSON text of a select's rows, written row by row as SQLite
// steps, so that nothing but the text itself is held. The text is the same as
// the rows' JSON objects would dump: one member per column name in the order
// the names first appear (a repeated name keeps its last column's value),
// integers of BOOLEAN columns as true/false, blobs as lists of byte values,
// invalid UTF-8 replaced by U+FFFD.
//
// Bounded while written: more than kMaxAnswerRows rows, or more than
// kMaxAnswerBytes of text (checked before a value's text is made), fail with a
// message saying which bound was passed.

#include "common/result.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace plugins {

inline constexpr std::size_t kMaxAnswerRows = 1'000'000;
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

class SqlAnswer {
 public:
  SqlAnswer() : text_("[") {}

  // Appends the row `statement` stands on.
  common::Status add_row(sqlite3_stmt* statement);

  // The whole answer; the object is spent afterwards.
  std::string finish() &&;

 private:
  common::Status add_value(sqlite3_stmt* statement, int column);
  common::Status reserve(std::size_t bytes) const;

  std::string text_;
  std::size_t rows_ = 0;
  // The member names of the statement seen last, each with the column it takes.
  sqlite3_stmt* named_for_ = nullptr;
  std::vector<std::pair<std::string, int>> members_;
};

}  // namespace plugins
