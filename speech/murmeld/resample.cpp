#include "speech/murmeld/resample.hpp"

#include "speech/murmeld/arithmetic.hpp"

#include <algorithm>

namespace murmeld::resample {
namespace {

using fixed::add32;
using fixed::mul32;
using fixed::sub32;

struct Coefficients {
  std::int32_t c1, c2, c3;
};
constexpr Coefficients kSetA{3050, 9368, 15063};
constexpr Coefficients kSetB{821, 6110, 12382};

constexpr std::array<std::int32_t, 8> kStage3Even{778, -2050, 1087, 23285, 12903, -3783, 441, 222};
constexpr std::array<std::int32_t, 8> kStage3Odd{222, 441, -3783, 12903, 23285, 1087, -2050, 778};

// A difference >> 14 that rounds negative values up by one, as the chain's
// second and third steps require.
std::int32_t scaled_difference(std::int32_t a, std::int32_t b) {
  const std::int32_t diff = sub32(a, b);
  return (diff >> 14) + (diff < 0 ? 1 : 0);
}

// One all-pass chain over state s[0..3]; returns the new s[3].
std::int32_t all_pass(std::int32_t* s, const Coefficients& c, std::int32_t t) {
  std::int32_t d = add32(sub32(t, s[1]), 8192) >> 14;
  const std::int32_t u = add32(s[0], mul32(d, c.c1));
  s[0] = t;
  d = scaled_difference(u, s[2]);
  const std::int32_t v = add32(s[1], mul32(d, c.c2));
  s[1] = u;
  d = scaled_difference(v, s[3]);
  s[3] = add32(s[2], mul32(d, c.c3));
  s[2] = v;
  return s[3];
}

// 48 -> 24 kHz: a[i] from the even and odd input samples.
void stage1(std::span<const std::int16_t, kInputBlock> x, std::int32_t* a, std::int32_t* state) {
  for (std::size_t i = 0; i < kInputBlock / 2; ++i) {
    a[i] = all_pass(state, kSetA, std::int32_t{x[2 * i]} * 32768 + 16384) >> 1;
  }
  for (std::size_t i = 0; i < kInputBlock / 2; ++i) {
    a[i] = add32(a[i], all_pass(state + 4, kSetB, std::int32_t{x[2 * i + 1]} * 32768 + 16384) >> 1);
  }
}

// Low-pass at 24 kHz: b[0..239] from a[0..239]; chain 4's first value carries a[239]
// into the next block as chain 1's delayed input.
void stage2(const std::int32_t* a, std::int32_t* b, std::int32_t* state) {
  std::int32_t* first = state;
  std::int32_t* second = state + 4;
  std::int32_t* third = state + 8;
  std::int32_t* fourth = state + 12;
  constexpr std::size_t kHalf = kInputBlock / 4;  // 120
  b[0] = all_pass(first, kSetA, fourth[0]) >> 1;
  for (std::size_t i = 1; i < kHalf; ++i) b[2 * i] = all_pass(first, kSetA, a[2 * i - 1]) >> 1;
  for (std::size_t i = 0; i < kHalf; ++i) {
    b[2 * i] = add32(b[2 * i], all_pass(second, kSetB, a[2 * i]) >> 1) >> 15;
  }
  for (std::size_t i = 0; i < kHalf; ++i) b[2 * i + 1] = all_pass(third, kSetA, a[2 * i]) >> 1;
  for (std::size_t i = 0; i < kHalf; ++i) {
    b[2 * i + 1] = add32(b[2 * i + 1], all_pass(fourth, kSetB, a[2 * i + 1]) >> 1) >> 15;
  }
}

std::int32_t fir8(const std::array<std::int32_t, 8>& taps, const std::int32_t* q) {
  std::int32_t sum = 16384;
  for (std::size_t j = 0; j < taps.size(); ++j) sum = add32(sum, mul32(taps[j], q[j]));
  return sum;
}

// 24 -> 16 kHz: q holds the 8 values of the history followed by b[0..239].
void stage3(std::int32_t* q, std::int32_t* c, std::int32_t* history) {
  std::copy(history, history + 8, q);
  for (std::size_t k = 0; k < kOutputBlock; ++k) {
    c[2 * k] = fir8(kStage3Even, q + 3 * k);
    c[2 * k + 1] = fir8(kStage3Odd, q + 3 * k + 1);
  }
  std::copy(q + 8 + 232, q + 8 + 240, history);
}

// 16 -> 8 kHz, saturated to 16 bits.
void stage4(const std::int32_t* c, std::span<std::int16_t, kOutputBlock> y, std::int32_t* state) {
  for (std::size_t i = 0; i < kOutputBlock; ++i) {
    const std::int32_t even = all_pass(state, kSetA, c[2 * i]) >> 1;
    const std::int32_t odd = all_pass(state + 4, kSetB, c[2 * i + 1]) >> 1;
    y[i] = static_cast<std::int16_t>(std::clamp(add32(even, odd) >> 15, -32768, 32767));
  }
}

}  // namespace

void resample_48khz_to_8khz(std::span<const std::int16_t, kInputBlock> input,
                            std::span<std::int16_t, kOutputBlock> output, DownsamplerState& state,
                            std::span<std::int32_t, kScratchSize> scratch) {
  // Scratch layout: q = [stage-3 history (8) | b (240)], then a (240), then c (160).
  std::int32_t* q = scratch.data();
  std::int32_t* b = q + 8;
  std::int32_t* a = b + 240;
  std::int32_t* c = a + 240;
  stage1(input, a, state.data());
  stage2(a, b, state.data() + 8);
  stage3(q, c, state.data() + 24);
  stage4(c, output, state.data() + 32);
}

}  // namespace murmeld::resample
