/*
 * Formats 32-bit floats and escaped strings, and builds JSON text through JsonWriter, which
 * appends each event straight to one string. The writer's only state is a stack holding the number
 * of items written in each open container, plus a flag set between a key and its value.
 * before_value uses them to place commas and indentation, and close uses the count to keep empty
 * containers on one line. take hands back the text and resets all three, so the same writer can
 * start a new document.
 */
#include "common/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace common::json {
namespace {

// The shortest round-trip digits of a finite, non-zero float and the power of ten
// of its first digit: 2.5e13 gives ("25", 13).
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};

ShortestDigits shortest_digits(float magnitude) {
  char buffer[32];
  // Scientific format without a precision gives the shortest digits that read back as the same
  // float; 2.5e13 prints as "2.5e+13".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_pos = text.find('e');
  ShortestDigits shortest;
  // Dropping the point leaves only the digits: "2.5" becomes "25".
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') shortest.digits.push_back(c);
  }
  const std::string_view exponent_text = text.substr(e_pos + 1);
  // from_chars rejects a leading '+', so it is stripped; a "-07" exponent parses as -7.
  const std::string_view unsigned_part = exponent_text.front() == '+' ? exponent_text.substr(1) : exponent_text;
  std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), shortest.exponent);
  return shortest;
}

std::string plain_notation(const ShortestDigits& s) {
  const int length = static_cast<int>(s.digits.size());
  // Example: digits "15" with exponent 1 give point 2 equal to the length, so "15.0"; digits "1"
  // with exponent -1 give point 0, so "0.1".
  const int point = s.exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    return "0." + std::string(static_cast<std::size_t>(-point), '0') + s.digits;
  }
  if (point >= length) {
    return s.digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  }
  // Example: digits "25" with exponent 0 give point 1, split into "2.5".
  const auto split = static_cast<std::size_t>(point);
  return s.digits.substr(0, split) + "." + s.digits.substr(split);
}

std::string exponent_notation(const ShortestDigits& s) {
  std::string text(1, s.digits.front());
  if (s.digits.size() > 1) text += "." + s.digits.substr(1);
  return text + "e" + std::to_string(s.exponent);
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string format_float32(float value) {
  if (!std::isfinite(value)) return "null";
  const std::string sign = std::signbit(value) ? "-" : "";
  // Both signed zeros land here, so negative zero keeps its sign as "-0.0".
  if (value == 0.0f) return sign + "0.0";
  const ShortestDigits shortest = shortest_digits(std::fabs(value));
  const bool plain = shortest.exponent >= -6 && shortest.exponent <= 12;
  return sign + (plain ? plain_notation(shortest) : exponent_notation(shortest));
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHexDigits[byte >> 4]);
          out.push_back(kHexDigits[byte & 0xF]);
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
}

void JsonWriter::new_line(std::size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void JsonWriter::before_value() {
  // A value right after its key was already separated and counted when the key was written, so it
  // only clears the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back() > 0) out_.push_back(',');
  if (layout_ == Layout::indented) new_line(counts_.size());
  ++counts_.back();
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += layout_ == Layout::indented ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  const std::size_t count = counts_.back();
  counts_.pop_back();
  // An empty container closes right after its opening bracket, giving "[]" or "{}"; a non-empty
  // one closes on a new line at its parent's indentation.
  if (count > 0 && layout_ == Layout::indented) new_line(counts_.size());
  out_.push_back(bracket);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::value(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void JsonWriter::value(float number) {
  before_value();
  out_ += format_float32(number);
}

void JsonWriter::value(std::uint64_t number) {
  before_value();
  out_ += std::to_string(number);
}

void JsonWriter::value(std::int64_t number) {
  before_value();
  out_ += std::to_string(number);
}

void JsonWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

std::string JsonWriter::take() {
  std::string text = std::move(out_);
  // A moved-from string is left in an unspecified state, so it is cleared before the writer is
  // reused.
  out_.clear();
  counts_.clear();
  after_key_ = false;
  return text;
}

}  // namespace common::json
