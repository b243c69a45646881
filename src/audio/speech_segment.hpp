#pragma once
// SpeechSegment: one stretch of one speaker's speech at 48 kHz mono.

#include <cstdint>
#include <vector>

namespace velmora_lib::audio {

struct SpeechSegment {
  std::vector<float> samples;  // 16-bit values / 32767.0
  float start = 0.0f;          // seconds from the start of the recording
  float end = 0.0f;
  std::uint8_t speaker = 0;  // 0 = "User" (microphone), 1 = "Remote" (system audio)
};

inline const char* speaker_name(std::uint8_t speaker) { return speaker == 0 ? "User" : "Remote"; }

}  // namespace velmora_lib::audio
