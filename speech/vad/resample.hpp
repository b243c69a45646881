#pragma once
// Integer downsampler of the voice-activity front end: blocks of 480 samples at 48 kHz
// to 80 samples at 8 kHz through four fixed filter stages (48 -> 24 kHz all-pass
// halfband, low-pass at 24 kHz, 24 -> 16 kHz fractional FIR, 16 -> 8 kHz halfband).
// The state runs on from block to block; the result is fixed bit for bit.

#include <array>
#include <cstdint>
#include <span>

namespace murmeld::resample {

inline constexpr std::size_t kInputBlock = 480;
inline constexpr std::size_t kOutputBlock = 80;
inline constexpr std::size_t kScratchSize = 736;

// Stage 1: two chains of 4; stage 2: four chains of 4; stage 3: the last 8 stage-2
// outputs; stage 4: two chains of 4. All 0 after a reset.
using DownsamplerState = std::array<std::int32_t, 40>;

// Downsamples one block. Every scratch value read is written earlier in the same
// call, so the scratch needs no clearing.
void resample_48khz_to_8khz(std::span<const std::int16_t, kInputBlock> input,
                            std::span<std::int16_t, kOutputBlock> output, DownsamplerState& state,
                            std::span<std::int32_t, kScratchSize> scratch);

// One downsampler's block: its input, output, state and scratch.
struct BlockJob {
  std::span<const std::int16_t, kInputBlock> input;
  std::span<std::int16_t, kOutputBlock> output;
  DownsamplerState& state;
  std::span<std::int32_t, kScratchSize> scratch;
};

// Two downsamplers' blocks at once, each as resample_48khz_to_8khz gives it: the
// recurrences of the two share vector lanes, so each waits on its own latency only
// half as often. The two must not share state or scratch.
void resample_48khz_to_8khz_pair(const BlockJob& first, const BlockJob& second);

}  // namespace murmeld::resample
