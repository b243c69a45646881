#pragma once
// Where the first buffer of a microphone file falls on its recording's clock.
// The page opens the microphone only after the recording started, so the file
// begins with silence for the time from the start to the capture of its first
// sample.
//
// The page stamps each buffer with when it took it, less its length, in
// milliseconds since the Unix epoch. A stamp that cannot be right (after the
// buffer arrived, before the start, or more than kMaxStampAge before the
// arrival) is not used; the buffer is then taken to have been captured just
// before it arrived here, which counts the delay of its call as lead too.
//
// One buffer may have been held up on its way, so the first kHoldFrames of
// the file are held back: the buffers are consecutive, and the one least
// held up tells best when the first sample was captured.

#include "common/result.hpp"
#include "common/wav_writer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// The silence that puts a buffer of `frames` captured at `captured` on the
// clock of a recording that started at `start`: whole buffers, to the
// nearest, so the file stays made of page buffers; none for a capture at or
// before the start.
std::uint64_t lead_frames(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point captured,
                          std::size_t frames);

// Two seconds: longer than the page's start-up stalls seen on a busy machine.
inline constexpr std::size_t kHoldFrames = 2 * common::wav::kRecordingSampleRate;

// The start of one microphone file, from its recording's start until its
// lead silence is written.
class MicrophoneLead {
 public:
  explicit MicrophoneLead(std::chrono::steady_clock::time_point start) : start_(start) {}

  // Holds a buffer's whole samples and learns from when it was captured.
  void hold(const ClockReading& arrival, std::optional<double> captured_at_ms, std::span<const unsigned char> bytes);
  // Enough is held to place the file.
  bool settled() const { return held_.size() / 4 >= kHoldFrames; }
  // Writes the lead silence, then everything held.
  common::Status release(common::wav::FloatWavWriter& writer) const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::vector<unsigned char> held_;
  std::size_t first_frames_ = 0;
  // When the first sample was captured, by the buffer least held up so far.
  std::optional<std::chrono::steady_clock::time_point> first_sample_;
};

}  // namespace velmora_lib::recording
