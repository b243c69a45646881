// Audio loading on hostile WAV files: reading, mixing, resampling and
// normalisation, without the denoiser model.

#include "fuzz/input_file.hpp"
#include "src/audio/load_audio.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The progress lines of every input would bury the fuzzer's own.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velmora_fuzz::InputFile file;
  file.write(data, size);
  auto signal = velmora_lib::audio::load_audio_file(file.path(), "/nonexistent/denoiser.onnx");
  if (!signal) return 0;
  // Normalisation limits every number to full scale.
  for (float x : *signal)
    if (!std::isnan(x) && std::fabs(x) > 1.0F) std::abort();
  return 0;
}
