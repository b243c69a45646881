#pragma once
// When the samples of a stream were captured, from when its reads return. The
// server delivers every sample of its timeline (a hole it reports is counted
// as silence), so sample n was captured at the stream's origin plus n at the
// rate. A read can return late, when its reader was kept from running, but
// never before its samples were captured: the origin is the earliest one any
// read allows, and a late reader makes no sample look late.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::audio {

class SampleClock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SampleClock(std::uint32_t rate) : rate_(rate) {}

  // For a stream that starts anew.
  void restart();

  // A read of `frames` returned at `now`, with `waiting` more frames already
  // received after them: when its first sample was captured.
  Clock::time_point stamp(std::size_t frames, std::size_t waiting, Clock::time_point now);

 private:
  Clock::duration at_rate(std::uint64_t frames) const;

  std::uint32_t rate_;
  std::uint64_t counted_ = 0;
  std::optional<Clock::time_point> origin_;
};

}  // namespace platform::audio
