/*
 * Tests common::log: progress lines go to standard output and warnings to standard error, each
 * ending in a newline. LogCapture takes both streams while it lives. Captures nest: the inner one
 * takes lines while alive, the outer one gets lines again after it, and after both are gone output
 * reaches the real standard output.
 */
#include "common/log.hpp"
#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Log, CaptureTakesProgressAndWarningsApartAndHandsBackTheStreams) {
  {
    test_support::LogCapture outer;
    {
      test_support::LogCapture inner;
      common::log::progress("Step 1: Loading audio files...");
      common::log::warning("    Warning: Failed to transcribe segment 2: Model error: x");
      EXPECT_EQ(inner.out(), "Step 1: Loading audio files...\n");
      EXPECT_EQ(inner.err(), "    Warning: Failed to transcribe segment 2: Model error: x\n");
    }
    common::log::progress("after");
    EXPECT_EQ(outer.out(), "after\n");
  }
  // Both captures are destroyed by now, so gtest's own capture sees the line on real standard
  // output.
  testing::internal::CaptureStdout();
  common::log::progress("to standard output");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to standard output\n");
}

TEST(Log, LinesFromManyThreadsArriveWhole) {
  test_support::LogCapture capture;
  std::vector<std::thread> threads;
  // Four threads write 100 lines each. Because every line is identical, the exact match with 400
  // copies holds only if no line was split or interleaved.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) common::log::progress("0123456789");
    });
  for (auto& thread : threads) thread.join();
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "0123456789\n";
  EXPECT_EQ(capture.out(), expected);
}

}  // namespace
