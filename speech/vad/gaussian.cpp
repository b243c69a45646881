#include "speech/vad/gaussian.hpp"

#include "speech/vad/arithmetic.hpp"

namespace murmeld {

using fixed::mul32;
using fixed::to16;

std::int32_t probability_factor(std::int32_t e) {
  if (e >= 22005) return 0;
  const std::int32_t t = mul32(5909, e) >> 12;
  if (t == 0) return 1024;
  // 2^(-t/1024): a 10-bit mantissa shifted right by the whole part (floor division).
  const std::int32_t mantissa = 1024 + (fixed::sub32(0, t) & 1023);
  const std::int32_t shift = (fixed::sub32(t, 1) >> 10) + 1;
  // A negative shift comes only from a feature so far above the mean that the
  // 16-bit delta wrapped; its true probability is 0.
  return (shift < 0 || shift >= 11) ? 0 : mantissa >> shift;
}

GaussianProbability gaussian_probability(std::int16_t feature, std::int16_t mean, std::int16_t deviation) {
  // A deviation of 0 would divide by zero; it stands for inv = -1.
  const std::int16_t inv =
      deviation == 0 ? std::int16_t{-1} : to16((131072 + (deviation >> 1)) / std::int32_t{deviation});
  const std::int16_t quarter = to16(inv >> 2);
  const std::int16_t inv2 = to16((quarter * quarter) >> 2);
  const std::int16_t y = to16(8 * std::int32_t{feature} - mean);
  const std::int16_t delta = to16((inv2 * y) >> 10);
  const std::int32_t e = (delta * y) >> 9;
  return GaussianProbability{mul32(inv, probability_factor(e)), delta};
}

}  // namespace murmeld
