#pragma once
// Fixed-point helpers of the voice-activity detector: 32-bit arithmetic that wraps
// around (computed in 64 bits, then narrowed, so overflow is never undefined) and
// truncation to 16 bits. Right shifts of signed values are arithmetic in C++20.

#include <bit>
#include <cstdint>

namespace murmeld::fixed {

inline std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(v); }
inline std::int16_t to16(std::int32_t v) { return static_cast<std::int16_t>(v); }

inline std::int32_t add32(std::int32_t a, std::int32_t b) { return wrap32(std::int64_t{a} + b); }
inline std::int32_t sub32(std::int32_t a, std::int32_t b) { return wrap32(std::int64_t{a} - b); }
inline std::int32_t mul32(std::int32_t a, std::int32_t b) { return wrap32(std::int64_t{a} * b); }

// Leading zero bits of a 32-bit value (32 for 0).
inline int leading_zeros(std::uint32_t v) { return std::countl_zero(v); }

}  // namespace murmeld::fixed
