/*
 * Writes byte values as the text of a JSON number list straight into a string, sizing it first so
 * the text is built with one resize.
 */
#include "platform/plugins/byte_list.hpp"

namespace plugins {

std::size_t byte_list_size(const unsigned char* bytes, std::size_t size) {
  // Example: {7, 42, 255} needs 4 for the brackets and two commas plus 1+2+3 digits, 10 characters
  // in all: "[7,42,255]".
  std::size_t text = size == 0 ? 2 : size + 1;  // brackets and commas
  for (std::size_t i = 0; i < size; ++i) text += 1 + (bytes[i] >= 10) + (bytes[i] >= 100);
  return text;
}

void append_byte_list(std::string& out, const unsigned char* bytes, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + byte_list_size(bytes, size));
  char* p = out.data() + at;
  *p++ = '[';
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) *p++ = ',';
    const unsigned b = bytes[i];
    if (b >= 100) *p++ = static_cast<char>('0' + b / 100);
    if (b >= 10) *p++ = static_cast<char>('0' + b / 10 % 10);
    *p++ = static_cast<char>('0' + b % 10);
  }
  *p = ']';
}

}  // namespace plugins
