// Audio loading on hostile WAV files: reading, mixing, resampling and
// normalisation, without the denoiser model; then pieces read by place, in order and
// after going back, against the pass over the whole recording.

#include "fuzz/input_file.hpp"
#include "src/audio/load_audio.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The progress lines of every input would bury the fuzzer's own.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velmora_fuzz::InputFile file;
  file.write(data, size);
  auto recording = velmora_lib::audio::ConditionedRecording::open(file.path(), "/nonexistent/denoiser.onnx");
  if (!recording) return 0;
  std::vector<float> all;
  // The file does not change, so a pass cannot fail.
  if (!recording->stream([&all](std::span<const float> block) { all.insert(all.end(), block.begin(), block.end()); }))
    std::abort();
  if (all.size() != recording->size()) std::abort();
  // Normalisation limits every number to full scale.
  for (float x : all)
    if (!std::isnan(x) && std::fabs(x) > 1.0F) std::abort();
  const std::size_t n = all.size();
  const std::pair<std::size_t, std::size_t> pieces[] = {{n / 2, n - n / 2}, {0, n / 3}, {n / 3, n / 3}};
  for (const auto& [first, count] : pieces) {
    std::vector<float> piece(count);
    if (!recording->read(first, piece)) std::abort();
    if (count > 0 && std::memcmp(piece.data(), all.data() + first, count * sizeof(float)) != 0) std::abort();
  }
  return 0;
}
