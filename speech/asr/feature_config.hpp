#pragma once
// Feature settings of the speech front end. Built in code by each recogniser's
// loader; no settings file is read.

#include <cstddef>

namespace talvex::config {

struct PreprocessorConfig {
  std::size_t mel_bins = 80;
  std::size_t hop_length = 160;  // samples between frame starts; must not be 0
  std::size_t fft_size = 512;
  std::size_t sampling_rate = 16000;
  std::size_t window_length = 400;
  float preemphasis = 0.97F;

  // The CTC recogniser's settings: 80 mel bins, hop 160, FFT 512, 16 kHz,
  // window 400, pre-emphasis 0.97.
  static PreprocessorConfig default_config() { return {}; }
  // The TDT recogniser's settings: as the defaults, with 128 mel bins.
  static PreprocessorConfig tdt() {
    PreprocessorConfig config;
    config.mel_bins = 128;
    return config;
  }
};

}  // namespace talvex::config
