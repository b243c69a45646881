// A reader kept from running returns its reads late; the stamps stay those of
// the samples' capture, so a recording places nothing late and invents no gap.

#include "platform/audio/sample_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using platform::audio::SampleClock;
using Clock = SampleClock::Clock;
using std::chrono::milliseconds;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 480;  // 10 ms

struct Case {
  std::string name;
  // Per read: how long after its last sample was captured it returned.
  std::vector<int> late_ms;
  // Per read: how much later than its first sample's capture it is stamped.
  std::vector<int> stamped_late_ms;
};

TEST(SampleClock, StampsAreTheCaptureTimesHoweverLateTheReadsReturn) {
  const std::vector<Case> cases = {
      {"a reader on time", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"a reader kept from running for 300 ms, then catching up",
       {1, 0, 300, 295, 290, 200, 100, 0, 0},
       {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a reader that catches up slowly, late for more than a quarter second",
       {0,  120, 118, 116, 114, 112, 110, 108, 106, 104, 102, 100, 98, 96, 94, 92, 90,
        88, 86,  84,  82,  80,  78,  76,  74,  72,  70,  68,  66,  64, 62, 60, 0},
       std::vector<int>(33, 0)},
      {"a first read late, then on time: later stamps come back to the capture", {40, 30, 0, 5, 0}, {40, 30, 0, 0, 0}},
      {"a reader always late by the same", {25, 25, 25, 25}, {25, 25, 25, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.late_ms.size(), c.stamped_late_ms.size());
    const Clock::time_point origin = Clock::time_point() + std::chrono::hours(1);
    SampleClock clock(kRate);
    clock.restart();
    for (std::size_t i = 0; i < c.late_ms.size(); ++i) {
      const Clock::time_point captured = origin + milliseconds(10 * i);
      const Clock::time_point returned = captured + milliseconds(10 + c.late_ms[i]);
      EXPECT_EQ(clock.stamp(kFrames, 0, returned), captured + milliseconds(c.stamped_late_ms[i])) << "read " << i;
    }
  }
}

TEST(SampleClock, AStreamStartedAnewTakesItsOwnOrigin) {
  const Clock::time_point first = Clock::time_point() + std::chrono::hours(1);
  SampleClock clock(kRate);
  clock.restart();
  EXPECT_EQ(clock.stamp(kFrames, 0, first + milliseconds(10)), first);
  EXPECT_EQ(clock.stamp(kFrames, 0, first + milliseconds(20)), first + milliseconds(10));
  // A new stream after a gap of 5 s: its samples lie at their own time.
  const Clock::time_point second = first + std::chrono::seconds(5);
  clock.restart();
  EXPECT_EQ(clock.stamp(kFrames, 0, second + milliseconds(10)), second);
  EXPECT_EQ(clock.stamp(kFrames, 0, second + milliseconds(20)), second + milliseconds(10));
}

// A first read that returns late finds the samples captured meanwhile waiting.
TEST(SampleClock, SamplesWaitingBehindALateFirstReadPlaceIt) {
  const Clock::time_point origin = Clock::time_point() + std::chrono::hours(1);
  SampleClock clock(kRate);
  clock.restart();
  EXPECT_EQ(clock.stamp(kFrames, 4 * kFrames, origin + milliseconds(50)), origin);
  EXPECT_EQ(clock.stamp(kFrames, 3 * kFrames, origin + milliseconds(50)), origin + milliseconds(10));
}

}  // namespace
