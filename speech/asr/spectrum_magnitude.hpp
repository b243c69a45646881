#pragma once
// The magnitude of one DFT bin, inline: it runs for every bin of every frame, where a
// call to hypotf per bin costs a fifth of the feature extraction.

#include <cmath>

namespace talvex::audio {

// The value std::hypot(re, im) gives, bit for bit: the squares of two floats are exact
// in double precision, so their sum rounded once and its square root rounded to float
// is what the C library computes too. Infinities and NaN take the library's own rules.
inline float spectrum_magnitude(float re, float im) {
  if (!std::isfinite(re) || !std::isfinite(im)) [[unlikely]]
    return std::hypot(re, im);
  const double x = re, y = im;
  return static_cast<float>(std::sqrt(x * x + y * y));
}

}  // namespace talvex::audio
