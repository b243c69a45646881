#include "speech/asr/float_log.hpp"

#include "speech/asr/vector_units.hpp"

#include <cmath>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace talvex::audio {
namespace {

void log_each(float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) values[i] = std::log(values[i]);
}

#if defined(__x86_64__)

// The C library's logf (from Arm's optimized routines): x = 2^k z with z in
// [0x3f330000, 2 x 0x3f330000) as bits, split into 16 subintervals of centre c;
// ln x = k ln2 + ln c + p(z / c - 1), every step in double precision and rounded to
// float once. The constants are the library's own, digit for digit.
alignas(32) constexpr double kInverseCentre[16] = {
    0x1.661ec79f8f3bep+0, 0x1.571ed4aaf883dp+0, 0x1.49539f0f010bp+0,  0x1.3c995b0b80385p+0, 0x1.30d190c8864a5p+0,
    0x1.25e227b0b8eap+0,  0x1.1bb4a4a1a343fp+0, 0x1.12358f08ae5bap+0, 0x1.0953f419900a7p+0, 0x1p+0,
    0x1.e608cfd9a47acp-1, 0x1.ca4b31f026aap-1,  0x1.b2036576afce6p-1, 0x1.9c2d163a1aa2dp-1, 0x1.886e6037841edp-1,
    0x1.767dcf5534862p-1};
alignas(32) constexpr double kLogCentre[16] = {
    -0x1.57bf7808caadep-2, -0x1.2bef0a7c06ddbp-2, -0x1.01eae7f513a67p-2, -0x1.b31d8a68224e9p-3, -0x1.6574f0ac07758p-3,
    -0x1.1aa2bc79c81p-3,   -0x1.a4e76ce8c0e5ep-4, -0x1.1973c5a611ccp-4,  -0x1.252f438e10c1ep-5, 0x0p+0,
    0x1.aa5aa5df25984p-5,  0x1.c5e53aa362eb4p-4,  0x1.526e57720db08p-3,  0x1.bc2860d22477p-3,   0x1.1058bc8a07ee1p-2,
    0x1.4043057b6ee09p-2};
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kPoly0 = -0x1.00ea348b88334p-2, kPoly1 = 0x1.5575b0be00b6ap-2, kPoly2 = -0x1.ffffef20a4123p-2;
constexpr int kSubintervalStart = 0x3f330000;

// Four lanes of the library's steps, in its order and with its fused operations.
__attribute__((target("avx2,fma"))) __m128 log_four(__m128i bits) {
  const __m128i tmp = _mm_sub_epi32(bits, _mm_set1_epi32(kSubintervalStart));
  const __m128i index = _mm_and_si128(_mm_srli_epi32(tmp, 19), _mm_set1_epi32(15));
  const __m128i exponent = _mm_srai_epi32(tmp, 23);
  const __m128i z_bits = _mm_sub_epi32(bits, _mm_and_si128(tmp, _mm_set1_epi32(static_cast<int>(0xff800000U))));
  const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(z_bits));
  // The masked form, all lanes on: the plain one starts from an undefined register.
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  const __m256d inverse_centre = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kInverseCentre, index, all, 8);
  const __m256d log_centre = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kLogCentre, index, all, 8);
  const __m256d r = _mm256_fmsub_pd(z, inverse_centre, _mm256_set1_pd(1.0));
  const __m256d y0 = _mm256_fmadd_pd(_mm256_cvtepi32_pd(exponent), _mm256_set1_pd(kLn2), log_centre);
  const __m256d r2 = _mm256_mul_pd(r, r);
  __m256d y = _mm256_fmadd_pd(_mm256_set1_pd(kPoly1), r, _mm256_set1_pd(kPoly2));
  y = _mm256_fmadd_pd(_mm256_set1_pd(kPoly0), r2, y);
  y = _mm256_fmadd_pd(y, r2, _mm256_add_pd(y0, r));
  return _mm256_cvtpd_ps(y);
}

__attribute__((target("avx2,fma"))) void log_in_place_avx2(float* values, std::size_t count) {
  // Positive normal floats are the bit patterns 0x00800000 ... 0x7f7fffff as signed
  // integers; anything else takes the library's special cases.
  const __m256i smallest_normal = _mm256_set1_epi32(0x00800000);
  const __m256i largest_finite = _mm256_set1_epi32(0x7f7fffff);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    const __m256i outside =
        _mm256_or_si256(_mm256_cmpgt_epi32(smallest_normal, bits), _mm256_cmpgt_epi32(bits, largest_finite));
    if (!_mm256_testz_si256(outside, outside)) [[unlikely]] {
      log_each(values + i, 8);
      continue;
    }
    const __m128 low = log_four(_mm256_castsi256_si128(bits));
    const __m128 high = log_four(_mm256_extracti128_si256(bits, 1));
    _mm256_storeu_ps(values + i, _mm256_set_m128(high, low));
  }
  log_each(values + i, count - i);
}

#endif

}  // namespace

void log_in_place(std::span<float> values) {
#if defined(__x86_64__)
  if (has_avx2_fma()) {
    log_in_place_avx2(values.data(), values.size());
    return;
  }
#endif
  log_each(values.data(), values.size());
}

}  // namespace talvex::audio
