#pragma once
// Timed pieces of a transcription and the result both recognisers return.
// One record serves for model tokens, words and sentences.

#include <string>
#include <vector>

namespace talvex::decoder {

struct TimedToken {
  std::string text;
  float start = 0.0F;  // seconds from the start of the given audio
  float end = 0.0F;

  bool operator==(const TimedToken&) const = default;
};

struct TranscriptionResult {
  std::string text;
  std::vector<TimedToken> tokens;  // in time order
};

}  // namespace talvex::decoder
