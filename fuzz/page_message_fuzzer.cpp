// A page message as the bridge receives it: parsed within small bounds, so
// that both refusals are reached, and checked against the plain parse.

#include "platform/shell/page_message.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = shell::parse_page_message(text, shell::PageMessageLimits{4096, 8192});
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    return 0;
  }
  if (size > 4096) std::abort();  // the text bound is checked before parsing
  auto plain = nlohmann::json::parse(text, nullptr, false);
  if (plain.is_discarded() != parsed->is_discarded()) std::abort();
  if (!plain.is_discarded() && plain != *parsed) std::abort();
  return 0;
}
