/*
 * Turns capture times into frames of silence so that each buffer lands at its time since the
 * origin: silence_before runs once per delivered buffer and silence_until once at the stop, and
 * both add what they return to the frames placed.
 */
#include "capture/system_audio/capture_timeline.hpp"

#include <algorithm>

namespace orvale::audio_capture {

std::uint64_t CaptureTimeline::silence_before(std::uint64_t first_sample_ns, std::size_t frames) {
  if (!enabled()) return 0;
  const std::uint64_t since = first_sample_ns > origin_ns_ ? first_sample_ns - origin_ns_ : 0;
  // At 48000 Hz, a first sample 0.5 s after the origin is due at frame 24000; with 24000 frames
  // already placed, late is 0 and no silence goes in.
  const auto due = static_cast<std::int64_t>(static_cast<double>(since) * rate_ / 1e9);
  const std::int64_t late = due - static_cast<std::int64_t>(placed_);
  std::uint64_t silence = 0;
  if (!started_) {
    started_ = true;
    silence = static_cast<std::uint64_t>(std::max<std::int64_t>(late, 0));
    window_start_ns_ = first_sample_ns;
    least_late_ = late - static_cast<std::int64_t>(silence);
  } else {
    least_late_ = std::min(least_late_, late);
    // Once 0.25 s have passed since the window began, the least lateness seen over it decides:
    // above 0.02 s (960 frames at 48 kHz) all of it goes in as silence, and a new window starts
    // from this buffer.
    if (first_sample_ns - std::min(first_sample_ns, window_start_ns_) >= static_cast<std::uint64_t>(kGapWindow * 1e9)) {
      if (least_late_ > static_cast<std::int64_t>(kGapTolerance * rate_))
        silence = static_cast<std::uint64_t>(least_late_);
      window_start_ns_ = first_sample_ns;
      least_late_ = late - static_cast<std::int64_t>(silence);
    }
  }
  placed_ += silence + frames;
  return silence;
}

std::uint64_t CaptureTimeline::silence_until(std::uint64_t end_ns) {
  if (!enabled() || end_ns <= origin_ns_) return 0;
  const auto due = static_cast<std::uint64_t>(static_cast<double>(end_ns - origin_ns_) * rate_ / 1e9);
  // Only a server that went quiet for a whole window: the last buffers may
  // still be on their way.
  const auto window = static_cast<std::uint64_t>(kGapWindow * rate_);
  const std::uint64_t silence = due > placed_ + window ? due - placed_ : 0;
  placed_ += silence;
  return silence;
}

}  // namespace orvale::audio_capture
