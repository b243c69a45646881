#pragma once
// The merged meeting recording: the turns one after the other (after the silence
// before the first turn) as a 44-byte-header PCM WAV, 48 kHz mono 16-bit. The
// transcript's times are positions in this file.

#include "common/result.hpp"
#include "src/audio/speech_segment.hpp"
#include "src/segments/turn_samples.hpp"

#include <string>
#include <vector>

namespace velmora_lib::segments {

// Replaces an existing file. Failures: "Failed to create WAV writer: {}",
// "Failed to write sample: {}", "Failed to finalize WAV file: {}" with the writer's
// cause. A file that failed part-way keeps the samples written and a finished header.
common::Status save_merged_audio(const std::vector<audio::SpeechSegment>& merged, const std::string& path);

// The same from turns by place, each read block by block through `read`, never held
// whole; a failure of `read` ends the writing with its message. `read` may give the
// conditioned samples in place of their segment form: a segment sample converts back
// to the 16-bit value it was made from, so the file is the same.
common::Status save_merged_audio(const std::vector<PieceTurn>& merged, const SideReader& read, const std::string& path);

// The recording's samples: silence for each positive gap before a turn, then the turn.
std::vector<float> merged_timeline(const std::vector<audio::SpeechSegment>& merged);

}  // namespace velmora_lib::segments
