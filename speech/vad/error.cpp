/*
 * Builds the detector's frame-size error message from the refused length and the three lengths it
 * accepts.
 */
#include "speech/vad/error.hpp"

namespace murmeld {

std::string Error::display() const {
  return "invalid frame size of " + std::to_string(refused_size) + " samples; valid sizes are " +
         std::to_string(valid_sizes[0]) + " samples (10ms), " + std::to_string(valid_sizes[1]) +
         " samples (20ms), or " + std::to_string(valid_sizes[2]) + " samples (30ms)";
}

}  // namespace murmeld
