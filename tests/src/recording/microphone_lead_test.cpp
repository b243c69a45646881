/*
 * Table-driven checks of two timing helpers. first_sample_time takes the page's wall-clock stamp
 * only when it falls between the recording's start and the buffer's arrival. Otherwise it goes
 * back from the arrival by the buffer's length at 48 kHz. lead_frames turns the time from the
 * start to the capture into 48 kHz frames, rounded to the nearest frame and never below zero.
 */
#include "src/recording/microphone_lead.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace velmora_lib::recording;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

constexpr std::size_t kPageBuffer = 2048;  // 42.67 ms at 48 kHz

double epoch_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// The first buffer arrives 900 ms after the start, held up on its way: the
// page's stamp says it was captured 300 ms after the start.
TEST(MicrophoneLeadTest, FirstSampleTimeTakesOnlyAPlausibleStamp) {
  const ClockReading arrival = ClockReading::now();
  const auto start = arrival.steady - 900ms;
  // The fallback answer is 2048 / 48000 s, about 42.67 ms, before the arrival on the steady clock.
  const auto from_arrival = arrival.steady - std::chrono::duration_cast<steady_clock::duration>(
                                                 std::chrono::duration<double>(kPageBuffer / 48000.0));
  const double arrived_ms = epoch_ms(arrival.wall);
  struct Case {
    const char* name;
    std::optional<double> stamp_ms;
    steady_clock::time_point expected;
  };
  // The start is 900 ms before the arrival, so a stamp 600 ms before the arrival means start + 300
  // ms, and one 900 ms before it means exactly the start. Later than the arrival, earlier than the
  // start, or not finite, and the stamp is ignored.
  const std::vector<Case> cases = {
      {"absent: the arrival less the buffer's length", std::nullopt, from_arrival},
      {"plausible: the stamp", arrived_ms - 600.0, start + 300ms},
      {"plausible, just at the start", arrived_ms - 900.0, start},
      {"in the future", arrived_ms + 500.0, from_arrival},
      {"before the start", arrived_ms - 1500.0, from_arrival},
      {"far off: hours before", arrived_ms - 3.6e6, from_arrival},
      {"far off: the epoch itself", 0.0, from_arrival},
      {"far off: a huge number", 1e300, from_arrival},
      {"not finite", std::numeric_limits<double>::infinity(), from_arrival},
  };
  for (const auto& c : cases) {
    const auto got = first_sample_time(start, arrival, c.stamp_ms, kPageBuffer);
    // The stamp is read through a double of milliseconds: a microsecond is plenty.
    EXPECT_LT(std::chrono::abs(got - c.expected), 1us)
        << c.name << ": off by " << std::chrono::duration<double, std::milli>(got - c.expected).count() << " ms";
  }
}

TEST(MicrophoneLeadTest, LeadIsFramesToTheNearest) {
  const auto start = steady_clock::now();
  const auto frames = [&](double n) {
    // Places the capture n frames after the start, so fractional frame counts can exercise the
    // rounding.
    return start + std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(n / 48000.0));
  };
  struct Case {
    const char* name;
    steady_clock::time_point captured;
    std::uint64_t expected;
  };
  // 300 ms × 48 frames per ms gives 14,400. A capture before the start gives 0 rather than a
  // negative count.
  const std::vector<Case> cases = {
      {"captured at the start", start, 0},
      {"captured before the start", start - 1s, 0},
      {"300 ms after the start", start + 300ms, 14400},
      {"just under half a frame rounds down", frames(7.4), 7},
      {"just over half a frame rounds up", frames(7.6), 8},
  };
  for (const auto& c : cases) EXPECT_EQ(lead_frames(start, c.captured), c.expected) << c.name;
}

}  // namespace
