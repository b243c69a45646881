#include "speech/vad/resample.hpp"

#include "speech/vad/arithmetic.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

// MURMELD_PORTABLE builds the portable path where SSE2 is there too, so it is tested.
#if defined(__SSE2__) && !defined(MURMELD_PORTABLE)
#define MURMELD_SSE2 1
#include <emmintrin.h>
#endif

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

// Stage 1, 48 -> 24 kHz: a[i] = (A(x[2i]) >> 1) + (B(x[2i + 1]) >> 1). A loop of its own:
// beside stage 2's chains the values no longer fit the registers, and its two chains'
// recurrences are shorter in scalar code than in vector lanes.
void stage_1(std::span<const std::int16_t, kInputBlock> x, std::int32_t* a, std::int32_t* state) {
  Chain even(state), odd(state + 4);
  for (std::size_t i = 0; i < kInputBlock / 2; ++i) {
    a[i] = add32(even.step(kSetA, scaled_input(x[2 * i])) >> 1, odd.step(kSetB, scaled_input(x[2 * i + 1])) >> 1);
  }
  even.store(state);
  odd.store(state + 4);
}

// Stage 2, low-pass at 24 kHz, on a[-1..239] (a[-1] is the previous block's a[239],
// which chain 4 holds as its first value): b[2i] from chain 1 (A) on a[2i - 1] and
// chain 2 (B) on a[2i]; b[2i + 1] from chain 3 (A) on a[2i] and chain 4 (B) on a[2i + 1].
#if defined(MURMELD_SSE2)
// Set A's coefficients in lanes 0 and 2, set B's in lanes 1 and 3, each in both 16-bit
// halves of its lane.
struct LaneCoefficients {
  __m128i c1, c2, c3;
};

// The four chains as the four 32-bit lanes of an SSE2 register (the x86-64 baseline).
struct Chains4 {
  __m128i s0, s1, s2, s3;

  // Lane l holds the chain whose four state values start at chains[l].
  using Places = std::array<std::int32_t*, 4>;
  explicit Chains4(const Places& chains)
      : s0(gather(chains, 0)), s1(gather(chains, 1)), s2(gather(chains, 2)), s3(gather(chains, 3)) {}
  static __m128i gather(const Places& chains, int k) {
    return _mm_setr_epi32(chains[0][k], chains[1][k], chains[2][k], chains[3][k]);
  }
  static void scatter(__m128i v, const Places& chains, int k) {
    alignas(16) std::array<std::int32_t, 4> lanes;
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), v);
    for (std::size_t l = 0; l < 4; ++l) chains[l][k] = lanes[l];
  }
  void store(const Places& chains) const {
    scatter(s0, chains, 0);
    scatter(s1, chains, 1);
    scatter(s2, chains, 2);
    scatter(s3, chains, 3);
  }
  // The low 32 bits of d * c for c in [0, 2^16) held in both halves of each lane:
  // SSE2 has no 32-bit mullo, but the products of the 16-bit halves add up to it.
  static __m128i mul32(__m128i d, __m128i c) {
    return _mm_add_epi32(_mm_mullo_epi16(d, c), _mm_slli_epi32(_mm_mulhi_epu16(d, c), 16));
  }
  static __m128i scaled_difference(__m128i a, __m128i b) {
    const __m128i diff = _mm_sub_epi32(a, b);
    return _mm_sub_epi32(_mm_srai_epi32(diff, 14), _mm_srai_epi32(diff, 31));
  }
  // Chain::step in each lane.
  inline __m128i step(const LaneCoefficients& c, __m128i t) {
    __m128i d = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(t, s1), _mm_set1_epi32(8192)), 14);
    const __m128i u = _mm_add_epi32(s0, mul32(d, c.c1));
    s0 = t;
    d = scaled_difference(u, s2);
    const __m128i v = _mm_add_epi32(s1, mul32(d, c.c2));
    s1 = u;
    d = scaled_difference(v, s3);
    s3 = _mm_add_epi32(s2, mul32(d, c.c3));
    s2 = v;
    return s3;
  }
};

inline __m128i lane_coefficient(std::int32_t a, std::int32_t b) {
  return _mm_setr_epi32(a * 0x10001, b * 0x10001, a * 0x10001, b * 0x10001);
}

const LaneCoefficients kLanesAB{lane_coefficient(kSetA.c1, kSetB.c1), lane_coefficient(kSetA.c2, kSetB.c2),
                                lane_coefficient(kSetA.c3, kSetB.c3)};

Chains4::Places stage_2_chains(std::int32_t* state) { return {state + 8, state + 12, state + 16, state + 20}; }

// One step of stage 2 at i: the chains take a[2i - 1], a[2i], a[2i], a[2i + 1] and give
// b[2i] and b[2i + 1].
inline void stage_2_step(Chains4& chains, const std::int32_t* a, std::int32_t* b, std::size_t i) {
  const __m128i t = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 2 * i - 1)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 2 * i)));
  const __m128i half = _mm_srai_epi32(chains.step(kLanesAB, t), 1);
  // b[2i] in lane 0, b[2i + 1] in lane 2
  const __m128i sum = _mm_srai_epi32(_mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1))), 15);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(b + 2 * i), _mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 1, 2, 0)));
}

void stage_2(const std::int32_t* a, std::int32_t* b, std::int32_t* state) {
  Chains4 chains(stage_2_chains(state));
  for (std::size_t i = 0; i < kInputBlock / 4; ++i) stage_2_step(chains, a, b, i);
  chains.store(stage_2_chains(state));
}
#else
void stage_2(const std::int32_t* a, std::int32_t* b, std::int32_t* state) {
  Chain first(state + 8), second(state + 12), third(state + 16), fourth(state + 20);
  const std::int32_t* before = a - 1;  // before[2i] is a[2i - 1], a[-1] included
  for (std::size_t i = 0; i < kInputBlock / 4; ++i) {
    b[2 * i] = add32(first.step(kSetA, before[2 * i]) >> 1, second.step(kSetB, a[2 * i]) >> 1) >> 15;
    b[2 * i + 1] = add32(third.step(kSetA, a[2 * i]) >> 1, fourth.step(kSetB, a[2 * i + 1]) >> 1) >> 15;
  }
  first.store(state + 8);
  second.store(state + 12);
  third.store(state + 16);
  fourth.store(state + 20);
}
#endif

// Stage 3, 24 -> 16 kHz: the two 8-tap FIRs of output k on q[3k..] and q[3k + 1..].
#if defined(MURMELD_SSE2)
// For pmaddwd each q is split as q = high * 2^15 + low, low in [0, 2^15): every q is a
// 32-bit value >> 15, so high is in [-2, 1]. Every product of a tap and q is exact in
// 32 bits, so the wrapped sum is the same in any order.
class Stage3 {
 public:
  // q[0..247] split into low and high, 248 values each.
  Stage3(const std::int32_t* q, std::int16_t* low, std::int16_t* high) : low_(low), high_(high) {
    const __m128i mask = _mm_set1_epi32(0x7FFF);
    for (std::size_t m = 0; m < 8 + 240; m += 8) {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + m));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + m + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(low + m),
                       _mm_packs_epi32(_mm_and_si128(v0, mask), _mm_and_si128(v1, mask)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(high + m),
                       _mm_packs_epi32(_mm_srai_epi32(v0, 15), _mm_srai_epi32(v1, 15)));
    }
  }
  std::pair<std::int32_t, std::int32_t> outputs(std::size_t k) const {
    const __m128i p0 = products(even_, 3 * k);
    const __m128i p1 = products(odd_, 3 * k + 1);
    const __m128i halves = _mm_add_epi32(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1));
    // The even sum in lane 0, the odd one in lane 2.
    const __m128i sums =
        _mm_add_epi32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1))), _mm_set1_epi32(16384));
    return {_mm_cvtsi128_si32(sums), _mm_cvtsi128_si32(_mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 2, 3, 2)))};
  }

 private:
  static __m128i taps16(const std::array<std::int32_t, 8>& t) {
    return _mm_setr_epi16(static_cast<std::int16_t>(t[0]), static_cast<std::int16_t>(t[1]),
                          static_cast<std::int16_t>(t[2]), static_cast<std::int16_t>(t[3]),
                          static_cast<std::int16_t>(t[4]), static_cast<std::int16_t>(t[5]),
                          static_cast<std::int16_t>(t[6]), static_cast<std::int16_t>(t[7]));
  }
  // The 8 products of taps and q[at..at + 7], summed in pairs.
  __m128i products(__m128i taps, std::size_t at) const {
    const __m128i l = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low_ + at)), taps);
    const __m128i h = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high_ + at)), taps);
    return _mm_add_epi32(l, _mm_slli_epi32(h, 15));
  }

  const std::int16_t* low_;
  const std::int16_t* high_;
  const __m128i even_ = taps16(kStage3Even);
  const __m128i odd_ = taps16(kStage3Odd);
};
#else
class Stage3 {
 public:
  Stage3(const std::int32_t* q, std::int16_t*, std::int16_t*) : q_(q) {}
  std::pair<std::int32_t, std::int32_t> outputs(std::size_t k) const {
    return {fir8(kStage3Even, q_ + 3 * k), fir8(kStage3Odd, q_ + 3 * k + 1)};
  }

 private:
  static std::int32_t fir8(const std::array<std::int32_t, 8>& taps, const std::int32_t* q) {
    std::int32_t sum = 16384;
    for (std::size_t j = 0; j < taps.size(); ++j) sum = add32(sum, mul32(taps[j], q[j]));
    return sum;
  }

  const std::int32_t* q_;
};
#endif

// Stage 3 on q = the 8 values of the history followed by b[0..239], and stage 4,
// 16 -> 8 kHz, saturated to 16 bits. low and high: room for 248 values each.
void stages_3_and_4(std::int32_t* q, std::int16_t* low, std::int16_t* high, std::span<std::int16_t, kOutputBlock> y,
                    std::int32_t* state) {
  std::int32_t* history = state + 24;
  std::copy(history, history + 8, q);
  const Stage3 stage_3(q, low, high);
  Chain even(state + 32), odd(state + 36);
  for (std::size_t k = 0; k < kOutputBlock; ++k) {
    const auto [c0, c1] = stage_3.outputs(k);
    const std::int32_t sum = add32(even.step(kSetA, c0) >> 1, odd.step(kSetB, c1) >> 1) >> 15;
    y[k] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
  }
  even.store(state + 32);
  odd.store(state + 36);
  std::copy(q + 8 + 232, q + 8 + 240, history);
}

// The scratch of one block: q = [stage-3 history (8) | b (240)], then a[-1..239]; once
// a is spent, its place holds stage 3's two halves of q.
struct ScratchPlaces {
  std::int32_t* q;
  std::int32_t* a;
  std::int16_t* low;
  std::int16_t* high;

  ScratchPlaces(std::span<std::int32_t, kScratchSize> scratch, const DownsamplerState& state)
      : q(scratch.data()), a(q + 8 + 240 + 1), low(reinterpret_cast<std::int16_t*>(q + 8 + 240)), high(low + 8 + 240) {
    a[-1] = state[20];
  }
};

#if defined(MURMELD_SSE2)
// Two downsamplers side by side. A stage whose two chains take the even and the odd
// inputs (1 and 4) runs the first's chains in lanes 0 and 1, the second's in 2 and 3.
Chains4::Places paired_chains(std::int32_t* first, std::int32_t* second) {
  return {first, first + 4, second, second + 4};
}

// The halved outputs of lanes 0 and 1 summed into lane 0, those of 2 and 3 into lane 2.
inline __m128i paired_sums(__m128i out) {
  const __m128i half = _mm_srai_epi32(out, 1);
  return _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
}

inline std::int32_t lane_2(__m128i v) { return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 2, 3, 2))); }

// scaled_input of x[2i], x[2i + 1], y[2i], y[2i + 1].
inline __m128i scaled_inputs(const std::int16_t* x, const std::int16_t* y, std::size_t i) {
  std::int32_t xs = 0, ys = 0;
  std::memcpy(&xs, x + 2 * i, sizeof xs);
  std::memcpy(&ys, y + 2 * i, sizeof ys);
  const __m128i packed = _mm_unpacklo_epi32(_mm_cvtsi32_si128(xs), _mm_cvtsi32_si128(ys));
  const __m128i widened = _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
  return _mm_add_epi32(_mm_slli_epi32(widened, 15), _mm_set1_epi32(16384));
}

void stage_1_pair(const std::int16_t* x, const std::int16_t* y, std::int32_t* ax, std::int32_t* ay,
                  std::int32_t* state_x, std::int32_t* state_y) {
  const Chains4::Places places = paired_chains(state_x, state_y);
  Chains4 chains(places);
  for (std::size_t i = 0; i < kInputBlock / 2; ++i) {
    const __m128i sums = paired_sums(chains.step(kLanesAB, scaled_inputs(x, y, i)));
    ax[i] = _mm_cvtsi128_si32(sums);
    ay[i] = lane_2(sums);
  }
  chains.store(places);
}

void stage_2_pair(const ScratchPlaces& x, const ScratchPlaces& y, std::int32_t* state_x, std::int32_t* state_y) {
  Chains4 first(stage_2_chains(state_x)), second(stage_2_chains(state_y));
  for (std::size_t i = 0; i < kInputBlock / 4; ++i) {
    stage_2_step(first, x.a, x.q + 8, i);
    stage_2_step(second, y.a, y.q + 8, i);
  }
  first.store(stage_2_chains(state_x));
  second.store(stage_2_chains(state_y));
}

inline std::int16_t saturated(std::int32_t v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

void stages_3_and_4_pair(const ScratchPlaces& x, const ScratchPlaces& y, std::span<std::int16_t, kOutputBlock> out_x,
                         std::span<std::int16_t, kOutputBlock> out_y, std::int32_t* state_x, std::int32_t* state_y) {
  std::copy(state_x + 24, state_x + 32, x.q);
  std::copy(state_y + 24, state_y + 32, y.q);
  const Stage3 third_x(x.q, x.low, x.high), third_y(y.q, y.low, y.high);
  const Chains4::Places places = paired_chains(state_x + 32, state_y + 32);
  Chains4 chains(places);
  for (std::size_t k = 0; k < kOutputBlock; ++k) {
    const auto [x0, x1] = third_x.outputs(k);
    const auto [y0, y1] = third_y.outputs(k);
    const __m128i sums = _mm_srai_epi32(paired_sums(chains.step(kLanesAB, _mm_setr_epi32(x0, x1, y0, y1))), 15);
    out_x[k] = saturated(_mm_cvtsi128_si32(sums));
    out_y[k] = saturated(lane_2(sums));
  }
  chains.store(places);
  std::copy(x.q + 8 + 232, x.q + 8 + 240, state_x + 24);
  std::copy(y.q + 8 + 232, y.q + 8 + 240, state_y + 24);
}
#endif

}  // namespace

void resample_48khz_to_8khz_pair(const BlockJob& first, const BlockJob& second) {
#if defined(MURMELD_SSE2)
  const ScratchPlaces x(first.scratch, first.state), y(second.scratch, second.state);
  stage_1_pair(first.input.data(), second.input.data(), x.a, y.a, first.state.data(), second.state.data());
  stage_2_pair(x, y, first.state.data(), second.state.data());
  stages_3_and_4_pair(x, y, first.output, second.output, first.state.data(), second.state.data());
#else
  resample_48khz_to_8khz(first.input, first.output, first.state, first.scratch);
  resample_48khz_to_8khz(second.input, second.output, second.state, second.scratch);
#endif
}

void resample_48khz_to_8khz(std::span<const std::int16_t, kInputBlock> input,
                            std::span<std::int16_t, kOutputBlock> output, DownsamplerState& state,
                            std::span<std::int32_t, kScratchSize> scratch) {
  const ScratchPlaces at(scratch, state);
  stage_1(input, at.a, state.data());
  stage_2(at.a, at.q + 8, state.data());
  stages_3_and_4(at.q, at.low, at.high, output, state.data());
}

}  // namespace murmeld::resample
