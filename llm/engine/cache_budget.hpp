#pragma once
// How long a key/value cache the machine can hold. A context the model allows
// (32,768 positions for a common 0.5B export) may be more than the memory has:
// the cache is kept within half of the memory available at load, so the rest of
// the process and the desktop keep theirs.

#include <cstdint>
#include <optional>
#include <string_view>

namespace llm_engine::onnx {

// MemAvailable of /proc/meminfo's text, in bytes.
std::optional<std::uint64_t> parse_available_memory(std::string_view meminfo);
std::optional<std::uint64_t> available_memory();

// The most positions, up to `wanted`, whose cache of `bytes_per_position` fits in half
// of `available` bytes (at least one).
int positions_within(int wanted, double bytes_per_position, std::uint64_t available);

}  // namespace llm_engine::onnx
