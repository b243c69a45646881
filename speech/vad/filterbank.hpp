#pragma once
// Sub-band features of the voice-activity front end: a tree of two-band splitting
// filters and a high-pass filter turn an 8 kHz frame into six log energies (1/16 dB
// plus a per-band offset) and a rough total energy, in integer arithmetic.

#include <array>
#include <cstdint>
#include <span>

namespace murmeld::filterbank {

inline constexpr std::size_t kBands = 6;
inline constexpr std::size_t kMaxFrame = 240;

using Features = std::array<std::int16_t, kBands>;

// Per split: the upper and the lower branch's state.
struct SplitState {
  std::int16_t upper = 0;
  std::int16_t lower = 0;
  bool operator==(const SplitState&) const = default;
};
using SplitStates = std::array<SplitState, 5>;

// The last two inputs and outputs of the high-pass filter.
struct HighPassState {
  std::int16_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  bool operator==(const HighPassState&) const = default;
};

// Working memory for the sub-bands of one frame of up to 240 samples.
struct Scratch {
  std::array<std::int16_t, kMaxFrame> upper{};
  std::array<std::int16_t, kMaxFrame / 2> lower{};
};

// Splits m samples (m even) into a high and a low half-band of m/2 samples each.
void split(std::span<const std::int16_t> input, std::span<std::int16_t> high, std::span<std::int16_t> low,
           SplitState& state);

// Energy of a band in 1/16 dB plus `offset`; grows `total_energy` while it is 10 or less.
std::int16_t band_energy(std::span<const std::int16_t> band, std::int16_t offset, std::int16_t& total_energy);

// Writes the six features of a frame of 80, 160 or 240 samples and returns the
// frame's total energy. The filter states run on from frame to frame.
std::int16_t calculate_features(std::span<const std::int16_t> frame, Features& features, Scratch& scratch,
                                SplitStates& splits, HighPassState& high_pass);

}  // namespace murmeld::filterbank
