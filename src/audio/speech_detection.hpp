#pragma once
// Speech segment detection: cuts one speaker's conditioned 48 kHz recording into
// 30 ms frames, asks a fresh voice-activity detector about each, and joins runs of
// speech frames into SpeechSegments. Progress lines go to standard output, detector
// errors to standard error.
//
// Segments start, and all but the last end, on multiples of 0.03 s; the last may end at
// the recording's length. Each segment holds exactly its frames' samples, quantised
// to 16 bits (value / 32767.0).

#include "common/result.hpp"
#include "speech/vad/error.hpp"
#include "speech/vad/voice_activity_detector.hpp"
#include "src/audio/load_audio.hpp"
#include "src/audio/speech_segment.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmora_lib::audio {

inline constexpr std::uint32_t kVadSampleRate = 48000;
inline constexpr std::size_t kVadFrame = 1440;
inline constexpr float kPcm16Scale = 32767.0f;

// Fails only for a rate other than 48,000 Hz ("VAD requires 48kHz audio, got {}Hz").
common::Result<std::vector<SpeechSegment>> detect_speech_segments(std::span<const float> samples, std::uint8_t speaker,
                                                                  std::uint32_t sample_rate);
// The same with each frame judged by `decide` in place of a fresh detector: the
// decision on one frame of exactly 1,440 samples (zero-padded at the end).
using FrameDecision = std::function<murmeld::Prediction(std::span<const std::int16_t> frame)>;
common::Result<std::vector<SpeechSegment>> detect_speech_segments(std::span<const float> samples, std::uint8_t speaker,
                                                                  std::uint32_t sample_rate,
                                                                  const FrameDecision& decide);
// The same on a recording taken block by block, never whole; fails also when the
// recording cannot be read again.
common::Result<std::vector<SpeechSegment>> detect_speech_segments(ConditionedRecording& recording, std::uint8_t speaker,
                                                                  std::uint32_t sample_rate);

// The segments by place, their samples never copied: the same lines, failures and
// segments (each run's samples are read_run_samples of its place).
common::Result<std::vector<SpeechRun>> detect_speech_runs(ConditionedRecording& recording, std::uint8_t speaker,
                                                          std::uint32_t sample_rate);
// detect_speech_runs of the user's recording (speaker 0), then of the remote one
// (speaker 1), with the same lines in the same order, failures and runs, written once
// both are judged: the two detectors run side by side, each pulling its own frames.
struct SideBySideRuns {
  std::vector<SpeechRun> user, remote;
};
common::Result<SideBySideRuns> detect_speech_runs_side_by_side(ConditionedRecording& user,
                                                               ConditionedRecording& remote,
                                                               std::uint32_t sample_rate);
// The recording's samples [first, first + out.size()) as a segment holds them.
common::Status read_run_samples(ConditionedRecording& recording, std::size_t first, std::span<float> out);

// A fresh detector with the model and mode every side's detection uses.
murmeld::VoiceActivityDetector make_voice_activity_detector();

struct FrameRuns {
  std::vector<SpeechSegment> segments;
  std::vector<SpeechRun> runs;  // the same segments by place
  std::size_t frames = 0;
  std::size_t speech_frames = 0;
};

// Joins runs of speech frames of a 16-bit signal into segments; a refused frame is
// reported on standard error and counts as no speech.
FrameRuns join_speech_frames(std::span<const std::int16_t> pcm, std::uint8_t speaker, const FrameDecision& decide);

// A sample limited to -1.0 ... 1.0, times 32767.0, cut towards zero; NaN gives 0.
// Inline: it runs once for every sample of both recordings and of the merged one.
inline std::int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * kPcm16Scale);
}

// to_pcm16 of every sample, several samples a step; `out` holds at least as many.
void to_pcm16_block(std::span<const float> samples, std::span<std::int16_t> out);
// The same, giving peak_of(samples) from the same pass.
float to_pcm16_block_with_peak(std::span<const float> samples, std::span<std::int16_t> out);

// A 16-bit value as a segment sample.
inline float from_pcm16(std::int16_t value) { return static_cast<float>(value) / kPcm16Scale; }

}  // namespace velmora_lib::audio
