#include "speech/asr/spectrum_power.hpp"

#include "speech/asr/spectrum_magnitude.hpp"
#include "speech/asr/vector_units.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace talvex::audio {
namespace {

void power_each(const float* interleaved, std::size_t bins, float* power) {
  for (std::size_t j = 0; j < bins; ++j) {
    const float magnitude = spectrum_magnitude(interleaved[2 * j], interleaved[2 * j + 1]);
    power[j] = magnitude * magnitude;
  }
}

#if defined(__x86_64__)

// Four bins a step, each as spectrum_magnitude forms it: the squares exact in double,
// their sum rounded once (the order of two addends does not matter), the square root
// rounded to float, then squared in float.
__attribute__((target("avx2,fma"))) void power_avx2(const float* interleaved, std::size_t bins, float* power) {
  const __m256i exponent = _mm256_set1_epi32(0x7f800000);
  std::size_t j = 0;
  for (; j + 4 <= bins; j += 4) {
    const __m256 parts = _mm256_loadu_ps(interleaved + 2 * j);
    // Infinities and NaN take the library's rules.
    const __m256i top = _mm256_and_si256(_mm256_castps_si256(parts), exponent);
    const __m256i not_finite = _mm256_cmpeq_epi32(top, exponent);
    if (!_mm256_testz_si256(not_finite, not_finite)) [[unlikely]] {
      power_each(interleaved + 2 * j, 4, power + j);
      continue;
    }
    const __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(parts));     // bins j, j + 1
    const __m256d high = _mm256_cvtps_pd(_mm256_extractf128_ps(parts, 1));  // bins j + 2, j + 3
    // Pairwise sums: bins j, j + 2, j + 1, j + 3.
    const __m256d sums = _mm256_hadd_pd(_mm256_mul_pd(low, low), _mm256_mul_pd(high, high));
    const __m128 shuffled = _mm256_cvtpd_ps(_mm256_sqrt_pd(sums));
    const __m128 magnitude = _mm_shuffle_ps(shuffled, shuffled, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_ps(power + j, _mm_mul_ps(magnitude, magnitude));
  }
  power_each(interleaved + 2 * j, bins - j, power + j);
}

#endif

}  // namespace

void spectrum_power(const float* interleaved, std::size_t bins, float* power) {
#if defined(__x86_64__)
  if (has_avx2_fma()) {
    power_avx2(interleaved, bins, power);
    return;
  }
#endif
  power_each(interleaved, bins, power);
}

}  // namespace talvex::audio
