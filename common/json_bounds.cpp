/*
 * Checks how deeply parsed JSON nests and writes short excerpts of it for error messages, both
 * with explicit stacks so no walk recurses once per level. json_depth_within pops one container at
 * a time and pushes only its structured children, each with its depth. json_excerpt keeps a stack
 * of open containers, each holding the iterator of its next child, and stops expanding once the
 * text passes the byte budget, so a huge value is walked only as far as its excerpt needs. Scalars
 * and keys go through the library's dump.
 */
#include "common/json_bounds.hpp"

#include "common/utf8.hpp"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace common {
namespace {

using nlohmann::json;

// Compact dump with no indent; the replace handler substitutes invalid UTF-8 instead of throwing,
// so a message can always be built.
std::string scalar_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The cut never splits a character.
void cut_at(std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  text.resize(utf8::char_boundary_at_or_before(text, max_bytes));
  text += "...";
}

}  // namespace

bool json_depth_within(const json& value, std::size_t limit) {
  // Each entry: a container and its own depth.
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    // A container at depth d reaches d + 1 levels: with limit 1, [] at depth 0 passes, while [[]]
    // pushes its inner array at depth 1 and fails here.
    if (depth + 1 > limit) return false;
    for (const json& child : *node)
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

std::string json_too_deep_text() { return "nested deeper than " + std::to_string(kJsonDepthLimit) + " levels"; }

std::string json_excerpt(const json& value, std::size_t max_bytes) {
  struct Open {
    const json* container;
    json::const_iterator next;
  };
  std::string out;
  std::vector<Open> open;
  auto start = [&](const json& item) {
    if (!item.is_structured()) {
      out += scalar_text(item);
      return;
    }
    out += item.is_array() ? '[' : '{';
    open.push_back({&item, item.cbegin()});
  };
  start(value);
  // The budget is checked only between items, so one long scalar can push the text far past
  // max_bytes; cut_at trims it back afterwards.
  while (!open.empty() && out.size() <= max_bytes) {
    Open& top = open.back();
    if (top.next == top.container->cend()) {
      out += top.container->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) out += ',';
    if (top.container->is_object()) out += scalar_text(json(top.next.key())) + ':';
    const json& item = *top.next;
    ++top.next;
    start(item);
  }
  cut_at(out, max_bytes);
  return out;
}

std::string quoted_excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return scalar_text(json(text));
  std::string quoted = scalar_text(json(text.substr(0, max_bytes + 1)));
  cut_at(quoted, max_bytes + 1);  // the opening quote is not part of the text
  return quoted;
}

}  // namespace common
