#pragma once
// The lead-in of a microphone file: where its first buffer falls on its
// recording's clock. The page opens the microphone only after the recording
// started, so the file begins with silence for the time from the start to the
// capture of its first sample; after that the samples are written as they
// arrive, unchanged, and nothing is held back.
//
// The page stamps each buffer with the capture time of its first sample, from
// the audio graph's own frame clock, in milliseconds since the Unix epoch. A
// stamp that cannot be right (after the buffer arrived, before the start, or
// more than kMaxStampAge before the arrival) is not used; the buffer is then
// taken to have been captured just before it arrived here, which counts the
// delay of its call as lead too.

#include "common/result.hpp"
#include "common/wav_writer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora_lib::recording {

// Both clocks read at one moment: the steady one for the timeline, the
// system one to read the page's stamp.
struct ClockReading {
  std::chrono::steady_clock::time_point steady;
  std::chrono::system_clock::time_point wall;
  static ClockReading now();
};

// The oldest a stamp may be when its buffer arrives: a first call held up
// longer than this is far beyond any load seen.
inline constexpr std::chrono::seconds kMaxStampAge{10};
// What the page's clock and ours may differ by (timer resolution and the
// page's reduced-precision clock), so a stamp this close is not refused.
inline constexpr std::chrono::milliseconds kStampSlack{20};

// When the first sample of a buffer of `frames` that arrived at `arrival` was
// captured, on the steady clock: the page's stamp when it is plausible for a
// recording that started at `start`, else the arrival less the buffer's length.
std::chrono::steady_clock::time_point first_sample_time(std::chrono::steady_clock::time_point start,
                                                        const ClockReading& arrival,
                                                        std::optional<double> captured_at_ms, std::size_t frames);

// The silence, in frames to the nearest, that puts a sample captured at
// `captured` on the clock of a recording that started at `start`; none for a
// capture at or before the start.
std::uint64_t lead_frames(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point captured);

// Writes `frames` of silence.
common::Status write_silence(common::wav::FloatWavWriter& writer, std::uint64_t frames);

}  // namespace velmora_lib::recording
