#pragma once
// Inputs made of two parts: a text (a tokenizer.json, say) and what follows its
// first NUL byte (the ids or text to run through it). Seeds without a NUL are
// the text alone.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora_fuzz {

struct InputParts {
  std::string_view head;
  std::string_view tail;
};

inline InputParts split_at_nul(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = all.find('\0');
  if (nul == std::string_view::npos) return {all, {}};
  return {all.substr(0, nul), all.substr(nul + 1)};
}

}  // namespace velmora_fuzz
