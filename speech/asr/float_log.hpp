#pragma once
// Natural logarithms of a run of floats at once, for the mel energies of every frame,
// where a call to logf per value costs a fifth of the feature extraction.

#include <span>

namespace talvex::audio {

// Replaces every value by std::log of it, bit for bit: on processors with AVX2 and FMA
// (where the C library runs its FMA variant of logf) eight values at a time by the
// library's own table, polynomial and fused operations in double precision; zero,
// subnormals, negatives, infinities and NaN, and any other processor, through logf.
void log_in_place(std::span<float> values);

}  // namespace talvex::audio
