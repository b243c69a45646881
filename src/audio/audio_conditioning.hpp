#pragma once
// The steps of conditioning a recording for the meeting transcription: samples to
// 32-bit float, channels to mono, peak normalisation. Each step writes its own progress
// line to standard output.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "common/wav_reader.hpp"

namespace velmora_lib::audio {

inline constexpr float kSilenceThreshold = 0.0001F;
inline constexpr float kTargetPeak = 0.707F;

// All samples of all channels, interleaved, as floats: float files as they are; 16-bit
// integers divided by 32,767; every other integer width w scaled to full scale by
// 2^-(w-1) (8-bit files after the reader's unsigned offset).
common::Result<std::vector<float>> read_float_samples(common::wav::WavReader& reader);
// The same from sample `first` on (whole frames) into `out`: as many as fit, fewer only
// at the end of the data; gives the count read.
common::Result<std::size_t> read_float_block(common::wav::WavReader& reader, std::uint64_t first, std::span<float> out);

// Mono: two channels become (left + right) * 0.5, more channels the mean of each frame.
// Finite samples give finite means, also where the plain sum would overflow.
std::vector<float> mix_to_mono(std::vector<float> interleaved, std::uint16_t channels);
// The same in place: the mono samples fill the front of `interleaved`; gives their count.
std::size_t mix_to_mono_in_place(std::span<float> interleaved, std::uint16_t channels);

// Samples that are not finite (NaN, infinities) become 0.
void zero_non_finite(std::span<float> samples);

// Scales to a peak of 0.707, each sample limited to -1..1, unless the peak is below the
// silence threshold.
void normalize_peak(std::vector<float>& samples);
// The steps of normalize_peak apart, for a signal that is not held whole: the largest
// magnitude (NaN ignored); the gain for a peak, after writing the line that says it
// (none for silence); each sample times the gain, limited to -1..1.
float peak_of(std::span<const float> samples);
// peak_of of the samples with the non-finite ones zeroed, the samples left as they are.
float finite_peak_of(std::span<const float> samples);
std::optional<float> normalization_gain(float peak);
void apply_gain(std::span<float> samples, float gain);
// zero_non_finite, then apply_gain, in one pass.
void zero_non_finite_and_apply_gain(std::span<float> samples, float gain);

}  // namespace velmora_lib::audio
