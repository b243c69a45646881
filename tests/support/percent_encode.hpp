#pragma once
// A path as the page writes it into an asset address: every byte but letters,
// digits and ".-_" percent-encoded.

#include <cctype>
#include <cstdio>
#include <string>

namespace test_support {

inline std::string percent_encode(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace test_support
