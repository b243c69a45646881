#pragma once
// Loading one meeting recording for the transcription: a WAV file becomes mono 48 kHz
// float samples, peak-normalised to 0.707 and cleaned by the denoiser model when that
// model is at hand. Progress lines go to standard output, denoiser trouble to standard
// error; only an unreadable file fails the call ("Failed to open audio file: ...",
// "Failed to read samples: ..."). Runs on the calling thread and keeps nothing.
// Every returned sample is finite: non-finite input samples become 0, and samples
// near the float limit are mixed and resampled without overflow.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace velmora_lib::audio {

inline constexpr std::uint32_t kWorkingRate = 48'000;
inline constexpr std::size_t kResamplingChunk = 512;
inline constexpr std::size_t kDenoiserChunk = 512;
inline constexpr float kAttenuationLimitDb = 100.0F;

// A file whose rate lies outside 1,000-768,000 Hz is refused as unopenable. Resampling
// drops the input's last partial chunk (up to 511 samples); denoising drops the last
// partial denoiser frame.
common::Result<std::vector<float>> load_audio_file(const std::string& path, const std::string& denoiser_model_path);

}  // namespace velmora_lib::audio
