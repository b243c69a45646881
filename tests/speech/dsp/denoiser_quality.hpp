#pragma once
// How much of a known noise a denoiser took out: the signal-to-noise figures that
// its quality tests hold it to and its benchmark prints.

#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace denoiser_quality {

// SNR in dB of `estimate` against `reference`, the estimate `delay` samples late.
inline double snr_db(std::span<const float> reference, std::span<const float> estimate, std::size_t delay) {
  double signal = 0.0;
  double error = 0.0;
  for (std::size_t i = 0; i + delay < estimate.size() && i < reference.size(); ++i) {
    const double e = static_cast<double>(reference[i]) - estimate[i + delay];
    signal += static_cast<double>(reference[i]) * reference[i];
    error += e * e;
  }
  return 10.0 * std::log10(signal / error);
}

// Clean speech plus the noise scaled to `snr` dB against it.
inline common::Result<std::vector<float>> mix(std::span<const float> clean, std::span<const float> noise,
                                              double snr) {
  if (noise.size() < clean.size())
    return common::fail("mixing noise into speech: the noise has " + std::to_string(noise.size()) +
                        " samples, the speech " + std::to_string(clean.size()));
  double clean_power = 0.0;
  double noise_power = 0.0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    clean_power += static_cast<double>(clean[i]) * clean[i];
    noise_power += static_cast<double>(noise[i]) * noise[i];
  }
  const double scale = std::sqrt(clean_power / noise_power / std::pow(10.0, snr / 10.0));
  std::vector<float> noisy(clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i) noisy[i] = clean[i] + static_cast<float>(scale * noise[i]);
  return noisy;
}

}  // namespace denoiser_quality
