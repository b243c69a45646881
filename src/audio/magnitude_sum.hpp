#pragma once
// The sum of a signal's sample magnitudes, added in order from -0 exactly as a plain
// float loop adds them: the levels line shows it, so its rounding is part of the
// output. Groups of samples whose in-order result is known without adding them one by
// one are taken at once.

#include <cstddef>
#include <span>

namespace velmora_lib::audio {

class MagnitudeSum {
 public:
  void add(std::span<const float> samples);
  float value() const { return sum_; }

 private:
  static constexpr std::size_t kGroup = 16;

  // Adds one group at once where that gives the in-order sum; false, with the sum
  // untouched, where it may not.
  bool add_in_one_binade(const float* group);

  float sum_ = -0.0f;
};

}  // namespace velmora_lib::audio
