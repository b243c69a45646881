#pragma once
// Keeps a system-audio recording on the clock: a sample's position in the file
// is the time since the recording started, however late the audio server
// began delivering and whatever gaps it left. The time it delivered nothing is
// recorded as silence.

#include <cstddef>
#include <cstdint>

namespace orvale::audio_capture {

class CaptureTimeline {
 public:
  // After the first buffer, silence goes in only when every buffer of a whole
  // window came later than the tolerance: a gap the server left, not a
  // reader that was late once and caught up.
  static constexpr double kGapTolerance = 0.02;  // seconds
  static constexpr double kGapWindow = 0.25;     // seconds

  CaptureTimeline() = default;
  // `origin_ns`: the recording's start, in nanoseconds of the steady clock.
  CaptureTimeline(double rate, std::uint64_t origin_ns) : rate_(rate), origin_ns_(origin_ns) {}

  // The frames of silence that belong before a buffer of `frames` whose first
  // sample was captured at `first_sample_ns`; the buffer and that silence are
  // then counted as placed. The first buffer gets all the time since the
  // origin; a later one the least lateness of a window, once it exceeds the
  // tolerance.
  std::uint64_t silence_before(std::uint64_t first_sample_ns, std::size_t frames);

  // The frames of silence that take the timeline to `end_ns`, when the
  // recording stops and the server has been quiet for more than a window
  // (or never delivered); they are then counted as placed.
  std::uint64_t silence_until(std::uint64_t end_ns);

  bool enabled() const { return rate_ > 0.0; }

 private:
  double rate_ = 0.0;
  std::uint64_t origin_ns_ = 0;
  std::uint64_t placed_ = 0;
  bool started_ = false;
  std::uint64_t window_start_ns_ = 0;
  std::int64_t least_late_ = 0;  // frames, over the current window
};

}  // namespace orvale::audio_capture
