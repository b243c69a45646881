#pragma once
// Bounds for JSON that comes from outside (model files, page calls). The JSON
// library's copy, comparison and dump recurse once per nesting level, so a
// reader checks the depth once, right after parsing, and every walk after that
// stays shallow. Error texts quote a bad value through json_excerpt.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace common {

inline constexpr std::size_t kJsonDepthLimit = 64;
inline constexpr std::size_t kJsonExcerptBytes = 64;

// True when no array or object lies more than `limit` levels deep (a scalar
// is 0 levels, [] and {} are 1). Iterative: safe for any parsed value.
bool json_depth_within(const nlohmann::json& value, std::size_t limit = kJsonDepthLimit);

// "nested deeper than 64 levels", for the readers' messages.
std::string json_too_deep_text();

// The compact text of `value`, cut after about `max_bytes` on a character
// boundary, "..." marking the cut. Iterative: safe for any depth and size.
std::string json_excerpt(const nlohmann::json& value, std::size_t max_bytes = kJsonExcerptBytes);

// `text` as a JSON string for a message: "name", or, when the text is longer
// than `max_bytes`, its first `max_bytes` or fewer bytes cut as json_excerpt does
// ("long na...", with no closing quote).
std::string quoted_excerpt(std::string_view text, std::size_t max_bytes = kJsonExcerptBytes);

}  // namespace common
