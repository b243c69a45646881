#include "src/audio/magnitude_sum.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora_lib::audio {

void MagnitudeSum::add(std::span<const float> samples) {
  std::size_t i = 0;
  for (; i + kGroup <= samples.size(); i += kGroup) {
    // Adding 0 changes no sum but -0, so digital silence is passed over once the sum
    // is no longer -0.
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < kGroup; ++j) bits |= std::bit_cast<std::uint32_t>(samples[i + j]) & 0x7fffffffU;
    if (bits == 0 && !std::signbit(sum_)) continue;
    if (add_in_one_binade(samples.data() + i)) continue;
    for (std::size_t j = 0; j < kGroup; ++j) sum_ += std::fabs(samples[i + j]);
  }
  for (; i < samples.size(); ++i) sum_ += std::fabs(samples[i]);
}

// While the sum stays in one binade [2^E, 2^(E+1)), it is m * u for an integer m and
// the unit u = 2^(E-23), and adding x >= 0 gives (m + x / u rounded to the nearest
// integer) * u. Only a tie (x / u an odd multiple of 1/2) goes to even by m's own last
// bit, so a group holding one is refused, as is one that would leave the binade or
// holds a sample that is not finite. The additions then need no order, and sixteen
// take a few vector steps instead of sixteen dependent ones. The default rounding mode
// is assumed, as by every float step here.
bool MagnitudeSum::add_in_one_binade(const float* group) {
#if defined(__SSE2__)
  const std::uint32_t biased = std::bit_cast<std::uint32_t>(sum_) >> 23;  // -0, NaN and infinity fall outside
  if (biased < 24 || biased > 254) return false;
  // 1 / u and 2 / u: powers of two, so every scaling below is exact.
  const float per_unit = std::bit_cast<float>((277U - biased) << 23);
  const __m128 scale = _mm_set1_ps(per_unit);
  const __m128 doubled = _mm_set1_ps(2.0f * per_unit);
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128i units = _mm_setzero_si128();
  __m128 refused = _mm_setzero_ps();
  for (std::size_t k = 0; k < kGroup; k += 4) {
    const __m128 magnitude = _mm_andnot_ps(sign, _mm_loadu_ps(group + k));
    const __m128 scaled = _mm_mul_ps(magnitude, scale);
    // Under 2^22 units each, so sixteen stay far inside 32 bits; NaN fails the test.
    refused = _mm_or_ps(refused, _mm_cmpnlt_ps(scaled, _mm_set1_ps(4194304.0f)));
    // A tie: twice x / u is a whole odd number.
    const __m128 halves = _mm_mul_ps(magnitude, doubled);
    const __m128i whole_halves = _mm_cvttps_epi32(halves);
    const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(whole_halves, _mm_set1_epi32(1)), _mm_set1_epi32(1));
    refused =
        _mm_or_ps(refused, _mm_and_ps(_mm_cmpeq_ps(_mm_cvtepi32_ps(whole_halves), halves), _mm_castsi128_ps(odd)));
    units = _mm_add_epi32(units, _mm_cvtps_epi32(scaled));  // to the nearest
  }
  if (_mm_movemask_ps(refused) != 0) return false;
  units = _mm_add_epi32(units, _mm_shuffle_epi32(units, _MM_SHUFFLE(1, 0, 3, 2)));
  units = _mm_add_epi32(units, _mm_shuffle_epi32(units, _MM_SHUFFLE(2, 3, 0, 1)));
  const std::int32_t m = static_cast<std::int32_t>(sum_ * per_unit) + _mm_cvtsi128_si32(units);
  if (m >= (1 << 24)) return false;
  sum_ = static_cast<float>(m) / per_unit;
  return true;
#else
  (void)group;
  return false;
#endif
}

}  // namespace velmora_lib::audio
