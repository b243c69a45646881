/*
 * Reads MemAvailable from /proc/meminfo and, given a per-position cache size, turns it into a
 * position count that fits in half of that memory.
 */
#include "llm/engine/cache_budget.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace llm_engine::onnx {

std::optional<std::uint64_t> parse_available_memory(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  const std::size_t at = meminfo.find(kKey);
  // Only the first occurrence is used, and it must start a line.
  if (at == std::string_view::npos || (at > 0 && meminfo[at - 1] != '\n')) return std::nullopt;
  std::string_view rest = meminfo.substr(at + kKey.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::uint64_t kib = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
  // The bound keeps the shift from kibibytes to bytes from overflowing.
  if (error != std::errc{} || end == rest.data() || kib > (UINT64_MAX >> 10)) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  if (!rest.starts_with(" kB")) return std::nullopt;
  return kib << 10;
}

std::optional<std::uint64_t> available_memory() {
  std::ifstream in("/proc/meminfo");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_available_memory(text.view());
}

int positions_within(int wanted, double bytes_per_position, std::uint64_t available) {
  // A non-positive size puts no limit on wanted.
  if (bytes_per_position <= 0) return std::max(1, wanted);
  const double fitting = static_cast<double>(available) / 2.0 / bytes_per_position;
  // Example: 8 GiB available at 12,288 bytes per position fits 349,525 positions, so a wanted
  // 32,768 stays as it is.
  return std::max(1, static_cast<int>(std::min(static_cast<double>(wanted), fitting)));
}

}  // namespace llm_engine::onnx
