#include "platform/shell/page_message.hpp"

#include <string>

namespace shell {
namespace {

struct OverBudget {};

// What a value costs once parsed: its own slot, plus the heap blocks of a
// string, a container or an object member.
std::size_t parsed_cost(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
  using Event = nlohmann::json::parse_event_t;
  constexpr std::size_t kSlot = sizeof(nlohmann::json);
  switch (event) {
    case Event::object_start:
    case Event::array_start:
      return kSlot + 32;
    case Event::key:
      return 48 + parsed.get_ref<const std::string&>().size();
    case Event::value:
      return kSlot + (parsed.is_string() ? 32 + parsed.get_ref<const std::string&>().size() : 0);
    default:
      return 0;
  }
}

std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

common::Result<nlohmann::json> parse_page_message(std::string_view text, const PageMessageLimits& limits) {
  if (text.size() > limits.text_bytes)
    return common::fail("the page message is larger than " + mib(limits.text_bytes));
  std::size_t spent = 0;
  auto count = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    spent += parsed_cost(event, parsed);
    if (spent > limits.value_bytes) throw OverBudget{};  // caught below: parsing stops at once
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), count, false);
  } catch (const OverBudget&) {
    return common::fail("the page message holds more values than fit in " + mib(limits.value_bytes));
  }
}

}  // namespace shell
