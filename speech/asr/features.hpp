#pragma once
// Normalised log-mel features of mono 16 kHz speech, the input of both
// recognisers. The recipe is fixed: pre-emphasis, symmetric Hann window,
// zero-padded (not centred) DFT power spectrum, HTK mel bank with peak-1
// triangles, natural log, then per-bin mean/variance normalisation over all
// frames. All arithmetic is 32-bit float.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "speech/asr/error.hpp"
#include "speech/asr/feature_config.hpp"

namespace talvex::audio {

// frames x bins, row-major: row t is frame t, column m is mel bin m.
struct Features {
  std::size_t frames = 0;
  std::size_t bins = 0;
  std::vector<float> values;

  float at(std::size_t frame, std::size_t bin) const { return values[frame * bins + bin]; }
};

// Fails with an Audio error when sample_rate differs from the settings' rate,
// or when the signal (after down-mixing) is shorter than one window.
// channels > 1: the samples are interleaved frames, averaged to mono.
error::Result<Features> extract_features_raw(std::vector<float> samples, std::uint32_t sample_rate,
                                             std::uint16_t channels, const config::PreprocessorConfig& config);

}  // namespace talvex::audio
