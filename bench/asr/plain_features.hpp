#pragma once
// The features' peer: the same steps written plainly on FFTW, as a first version
// would have them (power as re² + im² in float, logf per value, one FFTW plan of the
// same kind), so that the features row shows what the exact arithmetic costs or saves.

#include <cstddef>
#include <vector>

#include "speech/asr/feature_config.hpp"

namespace bench {

// Mono samples at the settings' rate, at least one window long; frames x mel bins.
std::vector<float> plain_fftw_features(std::vector<float> samples, const talvex::config::PreprocessorConfig& config);

}  // namespace bench
