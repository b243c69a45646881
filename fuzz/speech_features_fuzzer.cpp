// The speech features on hostile samples (any float, NaN and infinities included, one
// to three channels, either recogniser's settings): no crash, frames x bins or a
// refusal; and the vector steps on the same floats against their one-value forms, bit
// for bit. The first byte picks the channels and the settings; the rest is the samples.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "speech/asr/features.hpp"
#include "speech/asr/float_log.hpp"
#include "speech/asr/spectrum_magnitude.hpp"
#include "speech/asr/spectrum_power.hpp"

namespace {

bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

void check_steps(const std::vector<float>& values) {
  const std::size_t bins = values.size() / 2;
  std::vector<float> power(bins);
  talvex::audio::spectrum_power(values.data(), bins, power.data());
  for (std::size_t j = 0; j < bins; ++j) {
    const float magnitude = talvex::audio::spectrum_magnitude(values[2 * j], values[2 * j + 1]);
    if (!same(power[j], magnitude * magnitude)) std::abort();
  }
  std::vector<float> logs(values);
  talvex::audio::log_in_place(logs);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!same(logs[i], std::log(values[i]))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto channels = static_cast<std::uint16_t>(1 + data[0] % 3);
  const auto config =
      data[0] & 4 ? talvex::config::PreprocessorConfig::tdt() : talvex::config::PreprocessorConfig::default_config();
  std::vector<float> samples((size - 1) / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), data + 1, samples.size() * sizeof(float));
  check_steps(samples);
  const auto features = talvex::audio::extract_features_raw(samples, 16000, channels, config);
  if (features) {
    if (features->bins != config.mel_bins || features->frames == 0 ||
        features->values.size() != features->frames * features->bins)
      std::abort();
  } else if ((samples.size() + channels - 1) / channels >= config.window_length) {
    std::abort();  // long enough for a frame, yet refused
  }
  return 0;
}
