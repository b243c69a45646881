#pragma once
// Where each group sits in the detector's model and mode blocks.

#include <array>
#include <cstddef>
#include <cstdint>

namespace murmeld::layout {

// Model groups of 12 values [k][c], then the minimum means [k] and maximum noise means [c].
inline constexpr std::size_t kNoiseWeights = 0;
inline constexpr std::size_t kSpeechWeights = 1;
inline constexpr std::size_t kNoiseMeans = 2;
inline constexpr std::size_t kSpeechMeans = 3;
inline constexpr std::size_t kNoiseDeviations = 4;
inline constexpr std::size_t kSpeechDeviations = 5;
inline constexpr std::size_t kMinimumMeans = 72;
inline constexpr std::size_t kMaximumNoiseMeans = 74;

// Mode groups of 3 values (10, 20, 30 ms).
inline constexpr std::size_t kFirstOverHang = 0;
inline constexpr std::size_t kSecondOverHang = 3;
inline constexpr std::size_t kLocalThreshold = 6;
inline constexpr std::size_t kGlobalThreshold = 9;

// Fixed tables per sub-band.
inline constexpr std::array<std::int32_t, 6> kBandWeights{6, 8, 10, 12, 14, 16};
inline constexpr std::array<std::int16_t, 6> kMinimumDifference{544, 544, 576, 576, 576, 576};
inline constexpr std::array<std::int16_t, 6> kMaximumSpeechMeans{11392, 11392, 11520, 11520, 11520, 11520};

}  // namespace murmeld::layout
