#pragma once
// SpeechSegment: one stretch of one speaker's speech at 48 kHz mono.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora_lib::audio {

struct SpeechSegment {
  std::vector<float> samples;  // 16-bit values / 32767.0
  float start = 0.0f;          // seconds from the start of the recording
  float end = 0.0f;
  std::uint8_t speaker = 0;  // 0 = "User" (microphone), 1 = "Remote" (system audio)
};

// A segment by place, its samples left in the recording: samples [first, first + count)
// of the speaker's conditioned recording, which the segment holds quantised to 16 bits.
struct SpeechRun {
  std::size_t first = 0;
  std::size_t count = 0;
  float start = 0.0f;
  float end = 0.0f;
  std::uint8_t speaker = 0;
};

inline const char* speaker_name(std::uint8_t speaker) { return speaker == 0 ? "User" : "Remote"; }

}  // namespace velmora_lib::audio
