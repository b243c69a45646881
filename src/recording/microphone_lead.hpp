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
// held up tells best when the first sample was captured. Buffers lost on the
// way show as later ones that stay late; their time becomes silence.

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

// A later buffer is more than kGapWindow late only when buffers were lost on
// the way (a busy page's script processor skips them): the least late buffer
// of each window tells, and the lost time goes in as silence, whole buffers.
inline constexpr std::chrono::milliseconds kGapWindow{500};

// The timeline of one microphone file of a dual recording: its start held
// back and placed, then every buffer placed after it.
class MicrophoneLead {
 public:
  explicit MicrophoneLead(std::chrono::steady_clock::time_point start) : start_(start) {}

  // Takes a buffer's whole samples: held until the start is placed, then
  // written, after silence for the buffers lost before it.
  common::Status add(common::wav::FloatWavWriter& writer, const ClockReading& arrival,
                     std::optional<double> captured_at_ms, std::span<const unsigned char> bytes);
  // Writes what is still held, for a file that is closed early.
  common::Status release(common::wav::FloatWavWriter& writer);

 private:
  struct Buffer {
    std::vector<unsigned char> bytes;
    std::chrono::steady_clock::time_point first_sample;
  };
  common::Status place(common::wav::FloatWavWriter& writer, const Buffer& buffer);

  std::chrono::steady_clock::time_point start_;
  std::vector<Buffer> held_;
  std::size_t held_frames_ = 0;
  std::size_t quantum_ = 0;  // the first buffer's length
  // When the first sample was captured, by the buffer least held up so far.
  std::optional<std::chrono::steady_clock::time_point> first_sample_;
  bool released_ = false;
  std::chrono::steady_clock::time_point file_start_;  // the time the file's first frame stands for
  std::uint64_t placed_ = 0;                          // frames written, silence included
  std::chrono::steady_clock::time_point window_start_;
  std::int64_t least_late_ = 0;  // frames, over the current window
};

}  // namespace velmora_lib::recording
