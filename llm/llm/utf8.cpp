#include "llm/llm/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace llm::llm {
namespace {

enum class Decoded { valid, invalid, incomplete };

struct Step {
  Decoded kind;
  std::size_t length;  // bytes taken: the character, the invalid subpart, or the incomplete rest
};

// The sequence starting at `i` (Unicode table 3-7 of well-formed byte sequences).
Step decode_at(std::string_view s, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(s[i]);
  std::size_t need = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead < 0x80) return {Decoded::valid, 1};
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {Decoded::invalid, 1};
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return {Decoded::incomplete, s.size() - i};
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {Decoded::invalid, k};
  }
  return {Decoded::valid, need};
}

// Appends the repaired bytes to `out`; answers the length of a trailing
// incomplete sequence that was left out (0 when `keep_incomplete` is false).
std::size_t append_repaired(std::string_view bytes, std::string& out, bool keep_incomplete) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step step = decode_at(bytes, i);
    if (step.kind == Decoded::incomplete && keep_incomplete) return step.length;
    if (step.kind == Decoded::valid)
      out.append(bytes.substr(i, step.length));
    else
      out.append(kReplacementCharacter);
    i += step.length;
  }
  return 0;
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_repaired(bytes, out, false);
  return out;
}

std::string Utf8Carry::take(std::string_view piece) {
  pending_.append(piece);
  std::string text;
  const std::size_t held = append_repaired(pending_, text, true);
  pending_.erase(0, pending_.size() - held);
  return text;
}

std::string Utf8Carry::finish() {
  const bool held = !pending_.empty();
  pending_.clear();
  return held ? std::string(kReplacementCharacter) : std::string();
}

}  // namespace llm::llm
