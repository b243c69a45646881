#pragma once
// Turn merging: the speech segments of both sides in time order, joined into
// conversation turns on a compacted timeline. Pauses of one speaker up to 15.0 s stay
// inside the turn as silence; a change of speaker appends 1.0 s of silence to the
// earlier turn; every turn after the first starts exactly where the one before ended,
// so the time between speakers and longer pauses are left out.

#include "src/audio/speech_segment.hpp"

#include <vector>

namespace velmora_lib::segments {

using audio::SpeechSegment;

inline constexpr float kLongestJoinedPause = 15.0f;
inline constexpr std::size_t kSpeakerChangePause = 48000;  // samples, 1.0 s

// Offsets are added to each side's times before sorting (stable, by start, user
// segments first at equal starts). Cannot fail.
std::vector<SpeechSegment> merge_segments(std::vector<SpeechSegment> user, std::vector<SpeechSegment> remote,
                                          float user_offset, float remote_offset);

}  // namespace velmora_lib::segments
