#include "speech/vad/resample.hpp"

#include "speech/vad/arithmetic.hpp"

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
inline std::int32_t scaled_difference(std::int32_t a, std::int32_t b) {
  const std::int32_t diff = sub32(a, b);
  return (diff >> 14) + (diff < 0 ? 1 : 0);
}

// One all-pass chain, its state held in locals while a block runs.
struct Chain {
  std::int32_t s0, s1, s2, s3;

  explicit Chain(const std::int32_t* state) : s0(state[0]), s1(state[1]), s2(state[2]), s3(state[3]) {}
  void store(std::int32_t* state) const {
    state[0] = s0;
    state[1] = s1;
    state[2] = s2;
    state[3] = s3;
  }
  // Takes t and returns the new s3.
  inline std::int32_t step(const Coefficients& c, std::int32_t t) {
    std::int32_t d = add32(sub32(t, s1), 8192) >> 14;
    const std::int32_t u = add32(s0, mul32(d, c.c1));
    s0 = t;
    d = scaled_difference(u, s2);
    const std::int32_t v = add32(s1, mul32(d, c.c2));
    s1 = u;
    d = scaled_difference(v, s3);
    s3 = add32(s2, mul32(d, c.c3));
    s2 = v;
    return s3;
  }
};

inline std::int32_t scaled_input(std::int16_t x) { return std::int32_t{x} * 32768 + 16384; }

// Stages 1 and 2 in one pass, the chains interleaved (they are independent, and the
// chains' recurrences, not the arithmetic, bound the speed):
// stage 1, 48 -> 24 kHz: a[i] = (A(x[2i]) >> 1) + (B(x[2i + 1]) >> 1);
// stage 2, low-pass at 24 kHz: b[2i] from chain 1 (A) on the delayed odd a and chain
// 2 (B) on a[2i]; b[2i + 1] from chain 3 (A) on a[2i] and chain 4 (B) on a[2i + 1].
// Chain 1's first input is chain 4's first value at the start of the block (the
// previous block's a[239]); chain 4's first value ends as this block's a[239].
void stages_1_and_2(std::span<const std::int16_t, kInputBlock> x, std::int32_t* b, std::int32_t* state) {
  Chain even(state), odd(state + 4);
  Chain first(state + 8), second(state + 12), third(state + 16), fourth(state + 20);
  std::int32_t delayed = fourth.s0;
  for (std::size_t i = 0; i < kInputBlock / 4; ++i) {
    const std::int32_t a0 =
        add32(even.step(kSetA, scaled_input(x[4 * i])) >> 1, odd.step(kSetB, scaled_input(x[4 * i + 1])) >> 1);
    const std::int32_t a1 =
        add32(even.step(kSetA, scaled_input(x[4 * i + 2])) >> 1, odd.step(kSetB, scaled_input(x[4 * i + 3])) >> 1);
    b[2 * i] = add32(first.step(kSetA, delayed) >> 1, second.step(kSetB, a0) >> 1) >> 15;
    b[2 * i + 1] = add32(third.step(kSetA, a0) >> 1, fourth.step(kSetB, a1) >> 1) >> 15;
    delayed = a1;
  }
  even.store(state);
  odd.store(state + 4);
  first.store(state + 8);
  second.store(state + 12);
  third.store(state + 16);
  fourth.store(state + 20);
}

inline std::int32_t fir8(const std::array<std::int32_t, 8>& taps, const std::int32_t* q) {
  std::int32_t sum = 16384;
  for (std::size_t j = 0; j < taps.size(); ++j) sum = add32(sum, mul32(taps[j], q[j]));
  return sum;
}

// Stage 3, 24 -> 16 kHz, on q = the 8 values of the history followed by b[0..239],
// and stage 4, 16 -> 8 kHz, saturated to 16 bits.
void stages_3_and_4(std::int32_t* q, std::span<std::int16_t, kOutputBlock> y, std::int32_t* state) {
  std::int32_t* history = state + 24;
  std::copy(history, history + 8, q);
  Chain even(state + 32), odd(state + 36);
  for (std::size_t k = 0; k < kOutputBlock; ++k) {
    const std::int32_t c0 = fir8(kStage3Even, q + 3 * k);
    const std::int32_t c1 = fir8(kStage3Odd, q + 3 * k + 1);
    const std::int32_t sum = add32(even.step(kSetA, c0) >> 1, odd.step(kSetB, c1) >> 1) >> 15;
    y[k] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
  }
  even.store(state + 32);
  odd.store(state + 36);
  std::copy(q + 8 + 232, q + 8 + 240, history);
}

}  // namespace

void resample_48khz_to_8khz(std::span<const std::int16_t, kInputBlock> input,
                            std::span<std::int16_t, kOutputBlock> output, DownsamplerState& state,
                            std::span<std::int32_t, kScratchSize> scratch) {
  // Scratch layout: q = [stage-3 history (8) | b (240)].
  std::int32_t* q = scratch.data();
  stages_1_and_2(input, q + 8, state.data());
  stages_3_and_4(q, output, state.data());
}

}  // namespace murmeld::resample
