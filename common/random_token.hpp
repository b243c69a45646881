#pragma once
// Unguessable tokens that tie a page to its own native side.

#include <string>

namespace common {

// 32 lower-case hexadecimal digits (128 bits) from the system's random device.
std::string random_token();

}  // namespace common
