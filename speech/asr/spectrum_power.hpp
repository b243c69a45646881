#pragma once
// The power of every bin of a frame's spectrum at once: the square root per bin is the
// dearest step of the features once the transform is done, and four of them fit one
// AVX2 instruction.

#include <cstddef>

namespace talvex::audio {

// power[j] = m * m in float, m = spectrum_magnitude(re, im) of bin j, bit for bit;
// `interleaved` holds the bins' real and imaginary parts in turn, as FFTW writes them.
void spectrum_power(const float* interleaved, std::size_t bins, float* power);

}  // namespace talvex::audio
