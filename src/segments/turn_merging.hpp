#pragma once
// Turn merging: the speech segments of both sides in time order, joined into
// conversation turns on a compacted timeline. Pauses of one speaker up to 15.0 s stay
// inside the turn as silence; a change of speaker appends 1.0 s of silence to the
// earlier turn; every turn after the first starts exactly where the one before ended,
// so the time between speakers and longer pauses are left out.

#include "src/audio/speech_segment.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora_lib::segments {

using audio::SpeechSegment;

inline constexpr float kLongestJoinedPause = 15.0f;
inline constexpr std::size_t kSpeakerChangePause = 48000;  // samples, 1.0 s

// Offsets are added to each side's times before sorting (stable, by start, user
// segments first at equal starts). Cannot fail.
std::vector<SpeechSegment> merge_segments(std::vector<SpeechSegment> user, std::vector<SpeechSegment> remote,
                                          float user_offset, float remote_offset);

inline constexpr std::uint8_t kUserSide = 0;
inline constexpr std::uint8_t kRemoteSide = 1;
inline constexpr std::uint8_t kSilenceSide = 2;

// `count` samples of a turn: zeros (kSilenceSide), or the segment samples [first,
// first + count) of one side's recording.
struct TurnPiece {
  std::uint8_t side = kSilenceSide;
  std::size_t first = 0;
  std::size_t count = 0;
};

// A turn by place: its samples are its pieces' in order, `size` of them.
struct PieceTurn {
  std::vector<TurnPiece> pieces;
  float start = 0.0f;
  float end = 0.0f;
  std::uint8_t speaker = 0;
  std::size_t size = 0;
};

// merge_segments on segments by place: the same turns, each described by its pieces.
std::vector<PieceTurn> merge_runs(std::vector<audio::SpeechRun> user, std::vector<audio::SpeechRun> remote,
                                  float user_offset, float remote_offset);

}  // namespace velmora_lib::segments
