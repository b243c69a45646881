#pragma once
// Bytes as the page receives them: the JSON text of a list of byte values,
// written straight into one string (a DOM of the list would take sixteen
// bytes of memory per byte).

#include <cstddef>
#include <string>

namespace plugins {

// The length of the text append_byte_list writes.
std::size_t byte_list_size(const unsigned char* bytes, std::size_t size);

// Appends "[b0,b1,...]" to `out`.
void append_byte_list(std::string& out, const unsigned char* bytes, std::size_t size);

}  // namespace plugins
