/*
 * Builds a 32-digit lower-case hexadecimal token, taking each digit from a fresh
 * std::random_device draw.
 */
#include "common/random_token.hpp"

#include <random>

namespace common {

std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token.push_back(kHex[device() % 16]);
  return token;
}

}  // namespace common
