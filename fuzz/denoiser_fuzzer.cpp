// The shipped denoiser model on hostile samples, conditioned as audio loading hands
// them over (non-finite samples zeroed, peak-normalised) and fed in pieces of any size.
// Input: one byte for the piece size, then little-endian 32-bit floats, repeated
// until the signal spans three of the noise tracker's sub-windows, so that every
// input reaches their rollover. The output must be finite and whole frames.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "common/log.hpp"
#include "speech/dsp/denoiser.hpp"
#include "src/audio/audio_conditioning.hpp"

namespace {

constexpr std::size_t kSpanFrames = 48;  // three sub-windows of the noise tracker
constexpr std::size_t kMaxSamples = 4096;

// The run ends with exit(), and ONNX Runtime's own statics are torn down
// while a thread of the library may still read them (seen once as a
// use-after-free on the way out). Registered once the library is in, this
// runs before that teardown and ends the process with nothing of the run lost.
void leave_without_teardown() {
  static const bool registered = [] { return std::atexit([] { std::_Exit(0); }) == 0; }();
  (void)registered;
}

}  // namespace

// ONNX Runtime keeps a few allocations of its first session for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The normalisation line of every input would bury the fuzzer's own.
  common::log::set_sink([](common::log::Stream, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + sizeof(float)) return 0;
  const std::size_t piece = 1 + data[0] * 4U;
  const std::size_t count = std::min((size - 1) / sizeof(float), kMaxSamples);
  std::vector<float> pattern(count);
  std::memcpy(pattern.data(), data + 1, count * sizeof(float));
  std::vector<float> signal;
  while (signal.size() < kSpanFrames * orvale::denoiser::kFrameSize)
    signal.insert(signal.end(), pattern.begin(), pattern.end());
  velmora_lib::audio::zero_non_finite(signal);
  velmora_lib::audio::normalize_peak(signal);

  auto denoiser = orvale::denoiser::AudioDenoiser::create(VELMORA_DENOISER_MODEL);
  if (!denoiser) std::abort();
  leave_without_teardown();
  std::size_t returned = 0;
  const std::span<const float> all(signal);
  for (std::size_t at = 0; at < all.size(); at += piece) {
    auto cleaned = denoiser->process_buffer(all.subspan(at, std::min(piece, all.size() - at)), 100.0F);
    if (!cleaned) std::abort();
    for (float x : *cleaned)
      if (!std::isfinite(x)) std::abort();
    returned += cleaned->size();
  }
  if (returned != all.size() / orvale::denoiser::kFrameSize * orvale::denoiser::kFrameSize) std::abort();
  return 0;
}
