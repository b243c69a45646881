#include "src/audio/magnitude_sum.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velmora_lib::audio {
namespace {

float plain_sum(const std::vector<float>& samples) {
  float sum = -0.0f;
  for (const float s : samples) sum += std::fabs(s);
  return sum;
}

std::vector<float> with(std::vector<float> head, std::size_t count, float value) {
  head.insert(head.end(), count, value);
  return head;
}

// A speech-like signal: a tone under a slow envelope, with noise from a fixed sequence.
std::vector<float> speech_like(std::size_t count) {
  std::vector<float> out(count);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    const float t = static_cast<float>(i) / 48000.0f;
    out[i] = 0.6f * std::sin(6.2831853f * 180.0f * t) * (0.5f + 0.5f * std::sin(6.2831853f * 3.0f * t)) + 0.1f * noise;
  }
  return out;
}

TEST(MagnitudeSum, EqualsThePlainInOrderSumBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float odd_sum = 16384.0f + 0x1p-9f;  // an odd multiple of its unit, 2^-9
  struct Case {
    std::string name;
    std::vector<float> samples;
  };
  std::vector<float> with_nan = speech_like(20000);
  with_nan[9000] = nan;
  std::vector<float> with_infinity = speech_like(20000);
  with_infinity[9000] = -inf;
  const std::vector<Case> cases{
      {"speech-like", speech_like(300000)},
      // Half a unit on an odd sum rounds up to even, a unit and a half too.
      {"ties of half a unit", with(with({odd_sum}, 15, 0.0f), 64, 0x1p-10f)},
      {"ties of a unit and a half", with(with({odd_sum}, 15, 0.0f), 64, 3 * 0x1p-10f)},
      {"ties after one step", with(with(with({odd_sum}, 15, 0.0f), 1, 0x1p-9f), 63, 0x1p-10f)},
      // The unit doubles at 2^23 inside a group.
      {"crossing a binade", with({8388600.0f}, 1000, 0.7f)},
      {"many small ones lost against a large sum", with({1e7f}, 4000, 0.3f)},
      {"subnormals on a large sum", with({1.0f}, 100, 1e-40f)},
      {"large samples on a tiny sum", with(with({}, 16, 1e-30f), 32, 1.0f)},
      // 2^31 units each: their count would wrap around in 32 bits.
      {"samples of 2^31 units", with(with({1.0f}, 15, 0.0f), 16, 256.0f)},
      {"sum reaching infinity", with({}, 64, 3e38f)},
      {"NaN inside", with_nan},
      {"infinity inside", with_infinity},
      {"negative zeros only", with({}, 64, -0.0f)},
      {"silence, then speech", with(with({}, 100, 0.0f), 1, 0.25f)},
  };
  for (const Case& c : cases) {
    const std::uint32_t expected = std::bit_cast<std::uint32_t>(plain_sum(c.samples));
    // Pieces of every kind move the groups against the samples.
    for (const std::size_t piece : {c.samples.size(), std::size_t{4096}, std::size_t{17}, std::size_t{1}}) {
      MagnitudeSum sum;
      for (std::size_t at = 0; at < c.samples.size(); at += piece) {
        sum.add(std::span(c.samples).subspan(at, std::min(piece, c.samples.size() - at)));
      }
      EXPECT_EQ(std::bit_cast<std::uint32_t>(sum.value()), expected)
          << c.name << ", pieces of " << piece << ": " << sum.value() << " against " << plain_sum(c.samples);
    }
  }
}

}  // namespace
}  // namespace velmora_lib::audio
