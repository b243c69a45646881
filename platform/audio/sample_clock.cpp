/*
 * Turns the times that reads return into capture times for their first samples, counted at the
 * rate from the earliest origin any read has allowed.
 */
#include "platform/audio/sample_clock.hpp"

#include <algorithm>

namespace platform::audio {

void SampleClock::restart() {
  counted_ = 0;
  origin_.reset();
}

SampleClock::Clock::time_point SampleClock::stamp(std::size_t frames, std::size_t waiting, Clock::time_point now) {
  // At 48 kHz, a read of 480 frames returning at T gives origin T−10 ms. A later read of 480 with
  // 960 waiting, returning at T+30 ms, allows T+30−40 = T−10 ms, so its first sample is T.
  const Clock::time_point allowed = now - at_rate(counted_ + frames + waiting);
  origin_ = origin_ ? std::min(*origin_, allowed) : allowed;
  const Clock::time_point first = *origin_ + at_rate(counted_);
  counted_ += frames;
  return first;
}

SampleClock::Clock::duration SampleClock::at_rate(std::uint64_t frames) const {
  // Whole seconds and a remainder below the rate keep part × 1e9 within 64 bits for any 32-bit
  // rate.
  const std::uint64_t whole = frames / rate_;
  const std::uint64_t part = frames % rate_;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(whole) +
                                                     std::chrono::nanoseconds(part * 1'000'000'000ull / rate_));
}

}  // namespace platform::audio
