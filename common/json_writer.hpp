#pragma once
// JsonWriter: writes JSON text event by event, in an indented or a compact layout.
//
// Promises:
// - Indented: each member or element on its own line, two blanks per nesting level,
//   "name": value with one blank after the colon, closing bracket on its own line;
//   empty lists and objects are "[]" and "{}". Compact: no blank or line break at all.
// - No line feed after the outermost value.
// - 32-bit floats in their shortest round-trip decimal text (see format_float32).
// - Strings escaped as: \" \\ \b \f \n \r \t, other code units below U+0020 as \u00xx
//   (lower-case hex); everything else, non-ASCII included, copied as it is.
// Callers keep the events well formed (a key before each member value, closes
// matching opens); the writer does not check them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common::json {

enum class Layout { indented, compact };

// Shortest decimal text that reads back as the same float: plain notation with at least
// one digit after the point when the first significant digit lies at the 10^-6 place up
// to the 10^12 place (0.1, 15.0, -0.0), exponent notation otherwise (1e-7, 2.5e13);
// "null" for values that are not finite.
std::string format_float32(float value);

// Appends `text` as a quoted, escaped JSON string.
void append_quoted(std::string& out, std::string_view text);

class JsonWriter {
 public:
  explicit JsonWriter(Layout layout) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the open object.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(float number);
  void value(std::uint64_t number);
  void value(std::int64_t number);
  void value(bool flag);
  void null();

  // A member of the open object: its name, then its value.
  template <class V>
  void member(std::string_view name, const V& v) {
    key(name);
    value(v);
  }

  // The text written so far; the writer is empty afterwards.
  std::string take();

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void new_line(std::size_t depth);

  Layout layout_;
  std::string out_;
  // Members or elements written so far in each open container.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

}  // namespace common::json
