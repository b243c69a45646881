#pragma once
// Gaussian probability of a feature under one mixture component, in fixed point:
// features in 1/16 dB, means and deviations in 1/128 dB.

#include <cstdint>

namespace murmeld {

struct GaussianProbability {
  std::int32_t probability = 0;
  std::int16_t delta = 0;  // (feature - mean) / deviation^2, in the fixed-point scale
};

// exp(-e / 2) in Q10 for the scaled exponent e: 1024 at 0, halving every 710 or so,
// 0 from 7099 up.
std::int32_t probability_factor(std::int32_t e);

GaussianProbability gaussian_probability(std::int16_t feature, std::int16_t mean, std::int16_t deviation);

}  // namespace murmeld
