// The batched logarithm against the C library's logf, bit for bit: on every positive
// float (zero, subnormals, normals, infinity and NaN patterns), and on runs where values
// logf treats apart sit at each place of a run of eight and in its tail.

#include "speech/asr/float_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace {

using talvex::audio::log_in_place;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Under the sanitizers every 16th pattern (the sweep there would take minutes); the
// optimised build checks every one.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kStride = 16;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::uint64_t kStride = 16;
#else
constexpr std::uint64_t kStride = 1;
#endif
#else
constexpr std::uint64_t kStride = 1;
#endif

// Mismatches among the bit patterns [first, last) (every kStride-th), checked in runs of 4096.
std::uint64_t mismatches(std::uint32_t first, std::uint32_t last, std::atomic<std::uint32_t>& example) {
  std::vector<float> run(4096);
  std::uint64_t differing = 0;
  for (std::uint64_t start = first; start < last; start += run.size() * kStride) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(run.size(), (last - start + kStride - 1) / kStride));
    for (std::size_t i = 0; i < count; ++i)
      run[i] = std::bit_cast<float>(static_cast<std::uint32_t>(start + i * kStride));
    log_in_place(std::span<float>(run.data(), count));
    for (std::size_t i = 0; i < count; ++i) {
      const auto pattern = static_cast<std::uint32_t>(start + i * kStride);
      if (bits(run[i]) != bits(std::log(std::bit_cast<float>(pattern)))) {
        ++differing;
        example.store(pattern);
      }
    }
  }
  return differing;
}

TEST(FloatLog, IsLogfOnEveryPositiveFloat) {
  constexpr std::uint64_t kPatterns = 0x80000000ULL;  // +0 up to the last NaN pattern
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1U, 16U);
  std::vector<std::uint64_t> differing(workers, 0);
  std::atomic<std::uint32_t> example{0};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    const auto first = static_cast<std::uint32_t>(kPatterns * w / workers);
    const auto last = static_cast<std::uint32_t>(kPatterns * (w + 1) / workers);
    threads.emplace_back([&, w, first, last] { differing[w] = mismatches(first, last, example); });
  }
  for (std::thread& thread : threads) thread.join();
  std::uint64_t total = 0;
  for (std::uint64_t count : differing) total += count;
  EXPECT_EQ(total, 0U) << "for example at bits 0x" << std::hex << example.load();
}

TEST(FloatLog, ValuesLogfTreatsApartAtEveryPlaceOfARun) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const float apart[] = {0.0F, -0.0F, std::numeric_limits<float>::denorm_min(),   1e-40F, -1.0F, -1e-10F, inf, -inf,
                         nan,  -nan,  std::numeric_limits<float>::signaling_NaN()};
  for (const float odd : apart) {
    for (std::size_t length : {1U, 7U, 8U, 9U, 16U, 17U}) {
      for (std::size_t place = 0; place < length; ++place) {
        std::vector<float> values(length);
        for (std::size_t i = 0; i < length; ++i) values[i] = 1e-10F + static_cast<float>(i) * 37.5F;
        values[place] = odd;
        std::vector<float> want(values);
        for (float& value : want) value = std::log(value);
        log_in_place(values);
        for (std::size_t i = 0; i < length; ++i)
          EXPECT_EQ(bits(values[i]), bits(want[i]))
              << "odd value " << odd << " at " << place << " of " << length << ", checking " << i;
      }
    }
  }
}

}  // namespace
