// Audio loading on hostile WAV files: reading, mixing, resampling and
// normalisation, without the denoiser model; then pieces read by place, in order and
// after going back, against the pass over the whole recording; the recording resampled
// once into a scratch file against it; and both judged side by side by the detector
// against one call each.

#include "fuzz/input_file.hpp"
#include "src/audio/load_audio.hpp"
#include "src/audio/speech_detection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

  static const std::string scratch = std::filesystem::temp_directory_path().string();
  auto kept = velmora_lib::audio::ConditionedRecording::open(file.path(), "/nonexistent/denoiser.onnx", scratch);
  if (!kept || kept->size() != n) std::abort();
  std::vector<float> again;
  if (!kept->stream([&again](std::span<const float> block) { again.insert(again.end(), block.begin(), block.end()); }))
    std::abort();
  if (n > 0 && std::memcmp(again.data(), all.data(), n * sizeof(float)) != 0) std::abort();

  auto both = velmora_lib::audio::detect_speech_runs_side_by_side(*recording, *kept, 48000);
  auto user = velmora_lib::audio::detect_speech_runs(*recording, 0, 48000);
  auto remote = velmora_lib::audio::detect_speech_runs(*kept, 1, 48000);
  if (!both || !user || !remote) std::abort();
  const auto same = [](const std::vector<velmora_lib::audio::SpeechRun>& a,
                       const std::vector<velmora_lib::audio::SpeechRun>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return x.first == y.first && x.count == y.count && x.start == y.start && x.end == y.end && x.speaker == y.speaker;
    });
  };
  if (!same(both->user, *user) || !same(both->remote, *remote)) std::abort();
  return 0;
}
