/*
 * Implements the UTF-8 helpers on one scanner. lead_info gives a lead byte its sequence length and
 * the allowed range of its second byte. scan_sequence sorts the bytes at a position into a valid
 * character, an ill-formed subpart or an incomplete tail cut off by the end. Every public function
 * advances by or checks that result. Repair writes one U+FFFD per ill-formed subpart, and
 * Utf8Carry keeps an incomplete tail in pending_ until a later piece completes it.
 */
#include "common/utf8.hpp"

#include <algorithm>

namespace common::utf8 {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of a well-formed sequence led by `lead` and the range its second byte
// must lie in; length 0 for a byte that cannot lead.
struct LeadInfo {
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

// The narrowed second-byte ranges rule out overlong forms (E0 needs A0 or more, F0 needs 90 or
// more), surrogates (ED stops at 9F) and values above U+10FFFF (F4 stops at 8F); C0, C1 and F5 to
// FF cannot lead at all.
LeadInfo lead_info(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

enum class Kind { valid, invalid, incomplete };

struct Sequence {
  Kind kind;
  std::size_t length;  // the character, the ill-formed subpart, or the cut-off rest
};

// Only the second byte is range-checked; later bytes need just the 10xxxxxx pattern. E.g. E0 9F:
// 9F is below A0, so the result is invalid with length 1; repair writes one U+FFFD, then rescans
// from 9F, which cannot lead, and writes another.
Sequence scan_sequence(std::string_view text, std::size_t at) {
  const LeadInfo info = lead_info(static_cast<unsigned char>(text[at]));
  if (info.length == 0) return {Kind::invalid, 1};
  std::size_t taken = 1;
  while (taken < info.length) {
    // Reaching the end before any mismatch counts as incomplete, not invalid, so a streamed piece
    // can hold those bytes back.
    if (at + taken >= text.size()) return {Kind::incomplete, taken};
    const auto byte = static_cast<unsigned char>(text[at + taken]);
    const bool fits = taken == 1 ? (byte >= info.second_low && byte <= info.second_high) : is_continuation(byte);
    if (!fits) return {Kind::invalid, taken};
    ++taken;
  }
  return {Kind::valid, taken};
}

// Appends the repaired bytes to `out`; answers the length of a trailing
// incomplete sequence that was left out (0 when `hold_incomplete` is false).
std::size_t append_repaired(std::string_view bytes, std::string& out, bool hold_incomplete) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Sequence sequence = scan_sequence(bytes, at);
    // An incomplete sequence always reaches the end of bytes, so stopping here leaves out exactly
    // the trailing tail.
    if (sequence.kind == Kind::incomplete && hold_incomplete) return sequence.length;
    if (sequence.kind == Kind::valid)
      out.append(bytes.substr(at, sequence.length));
    else
      out.append(kReplacementCharacter);
    at += sequence.length;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Sequence sequence = scan_sequence(bytes, at);
    if (sequence.kind != Kind::valid) return false;
    at += sequence.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_repaired(bytes, out, false);
  return out;
}

std::optional<CodePoint> decode_code_point(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const Sequence sequence = scan_sequence(text, at);
  if (sequence.kind != Kind::valid) return std::nullopt;
  const std::size_t length = sequence.length;
  const auto lead = static_cast<unsigned char>(text[at]);
  // 0x7F >> length keeps the lead's payload bits (mask 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4).
  // E.g. C3 A9: (0x03 << 6) | 0x29 = 0xE9.
  char32_t value = length == 1 ? lead : static_cast<char32_t>(lead & (0x7F >> length));
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return CodePoint{value, length};
}

// Takes c as a scalar value and picks the byte count by range; e.g. U+20AC becomes E2 82 AC.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t char_boundary_at_or_before(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  // A continuation byte never starts a character; at most three precede a lead.
  std::size_t pos = at;
  while (pos > 0 && at - pos < 3 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
  if (pos == at) return at;
  // E.g. "é" (C3 A9) with at = 1: pos steps back to 0, C3 A9 is valid and spans past 1, so the cut
  // moves to 0.
  const Sequence sequence = scan_sequence(text, pos);
  // Only a well-formed sequence that spans `at` pulls the cut back.
  return sequence.kind == Kind::valid && pos + sequence.length > at ? pos : at;
}

std::size_t incomplete_tail_length(std::string_view text) {
  // Finds the last non-continuation byte within three of the end; the tail counts only when that
  // byte starts a sequence the end cuts off. E.g. text ending E2 82 gives 2, and three trailing
  // continuation bytes give 0.
  for (std::size_t back = 1; back <= std::min<std::size_t>(text.size(), 3); ++back) {
    const std::size_t pos = text.size() - back;
    if (is_continuation(static_cast<unsigned char>(text[pos]))) continue;
    return scan_sequence(text, pos).kind == Kind::incomplete ? back : 0;
  }
  return 0;
}

std::string Utf8Carry::take(std::string_view piece) {
  pending_.append(piece);
  std::string text;
  const std::size_t held = append_repaired(pending_, text, true);
  // The held tail is at most three bytes, and only it stays pending for the next piece.
  pending_.erase(0, pending_.size() - held);
  return text;
}

std::string Utf8Carry::finish() {
  // Any held bytes form one incomplete sequence, so they become a single U+FFFD.
  const bool held = !pending_.empty();
  pending_.clear();
  return held ? std::string(kReplacementCharacter) : std::string();
}

}  // namespace common::utf8
