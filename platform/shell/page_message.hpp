#pragma once
// One invocation message from the page, parsed within bounds before any
// command sees it: its text, and the memory its parsed values take, are both
// capped, so that a single page call cannot take the host's memory.
//
// The text bound leaves room for the largest file the page may write as text
// (64 MiB) with its escapes. The values bound counts what the parsed form
// holds; a list of numbers takes sixteen bytes per element, so a message holds
// at most about eight million of them (a list of bytes of about 8 MiB).

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace shell {

inline constexpr std::size_t kMaxPageMessageBytes = std::size_t{80} << 20;
inline constexpr std::size_t kMaxPageMessageValues = std::size_t{128} << 20;

struct PageMessageLimits {
  std::size_t text_bytes = kMaxPageMessageBytes;
  std::size_t value_bytes = kMaxPageMessageValues;  // an estimate of the parsed form's memory
};

// The parsed message; text that is not JSON gives a discarded value, as
// nlohmann::json::parse without exceptions does. Beyond a bound the message
// is refused with a message naming it.
common::Result<nlohmann::json> parse_page_message(std::string_view text, const PageMessageLimits& limits = {});

}  // namespace shell
