/*
 * Checks CaptureTimeline, which is given a sample rate and an origin in nanoseconds. For each
 * buffer's capture time and frame count, silence_before returns how many silent frames go in front
 * of that buffer. silence_until returns how many frames a stop adds to bring the timeline up to
 * the stop time. Cases feed runs of 480-frame buffers at 48000 Hz, and a default-constructed
 * timeline is checked to be disabled.
 */
#include "capture/system_audio/capture_timeline.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using orvale::audio_capture::CaptureTimeline;

namespace {

constexpr std::int64_t kOrigin = 5'000'000'000;  // ns
constexpr std::int64_t kMs = 1'000'000;
constexpr std::size_t kFrames = 480;  // 10 ms buffers

// `count` buffers, the first captured `start_ms` after the origin, each
// `step_ms` after the one before.
struct BufferRun {
  std::int64_t start_ms;
  int count;
  std::int64_t step_ms;
  std::uint64_t silence;  // expected in front of the run's buffers, in all
};

struct TimelineCase {
  const char* name;
  std::vector<BufferRun> runs;
};

TEST(CaptureTimeline, PutsSilenceWhereTheServerDeliveredNothing) {
  // Worked numbers: a first buffer at 437 ms gives 437 × 48 = 20976 frames. In the gap case, 50
  // buffers cover 0–500 ms and the next arrives at 1000 ms, so 500 × 48 = 24000 frames. In the
  // last case, ten buffers all stamped 0 ms put 100 ms of audio ahead of later stamps, and they
  // yield no silence.
  const std::vector<TimelineCase> cases = {
      {"buffers from the start", {{0, 100, 10, 0}}},
      {"first buffer late: the time before it", {{437, 100, 10, 20976}}},
      {"first buffer captured before the start", {{-30, 100, 10, 0}}},
      {"a gap: the time the server skipped", {{0, 50, 10, 0}, {1000, 50, 10, 24000}}},
      {"a reader late once that catches up adds nothing", {{0, 30, 10, 0}, {390, 10, 0, 0}, {400, 60, 10, 0}}},
      {"buffers ahead of the clock are never cut", {{0, 10, 0, 0}, {10, 100, 10, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh timeline for each case, so the runs within a case accumulate but the cases do not
    // affect each other.
    CaptureTimeline timeline(48000.0, kOrigin);
    for (const BufferRun& run : c.runs) {
      std::uint64_t silence = 0;
      for (int i = 0; i < run.count; ++i)
        silence += timeline.silence_before(static_cast<std::uint64_t>(kOrigin + (run.start_ms + i * run.step_ms) * kMs),
                                           kFrames);
      EXPECT_EQ(silence, run.silence) << "run at " << run.start_ms << " ms";
    }
  }
}

// With no buffers, a stop at 2000 ms gives 2000 × 48 = 96000 frames. With 100 buffers covering
// 1000 ms, a stop at 2000 ms gives 48000 frames, and a stop at 1100 ms gives none.
TEST(CaptureTimeline, StopRunsTheTimelineOnWhenTheServerWentQuiet) {
  const struct {
    const char* name;
    int buffers;  // 10 ms each from the origin
    std::int64_t stop_ms;
    std::uint64_t silence;
  } cases[] = {
      {"nothing ever delivered", 0, 2000, 96000},
      {"quiet for a second before the stop", 100, 2000, 48000},
      {"last buffers still on their way", 100, 1100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureTimeline timeline(48000.0, kOrigin);
    for (int i = 0; i < c.buffers; ++i)
      timeline.silence_before(static_cast<std::uint64_t>(kOrigin + i * 10 * kMs), kFrames);
    EXPECT_EQ(timeline.silence_until(static_cast<std::uint64_t>(kOrigin + c.stop_ms * kMs)), c.silence);
  }
}

// Default construction leaves the timeline disabled, and both calls then return 0 even for a
// buffer 900 ms late.
TEST(CaptureTimeline, DisabledTimelinePlacesBuffersAsTheyCome) {
  CaptureTimeline timeline;
  EXPECT_FALSE(timeline.enabled());
  EXPECT_EQ(timeline.silence_before(static_cast<std::uint64_t>(kOrigin + 900 * kMs), kFrames), 0u);
  EXPECT_EQ(timeline.silence_until(static_cast<std::uint64_t>(kOrigin + 2000 * kMs)), 0u);
}

}  // namespace
