#pragma once
// UTF-8 repair for the engine's byte output: invalid sequences become U+FFFD
// (one per maximal invalid subpart), and a character split between two pieces
// of an answer is carried over to the next piece instead of being lost.

#include <string>
#include <string_view>

namespace llm::llm {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The bytes as valid UTF-8, every invalid or incomplete sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

// Turns the pieces of one answer into valid text: a trailing incomplete
// sequence of a piece is held back and put in front of the next piece.
class Utf8Carry {
 public:
  // The text of the held-back bytes and the piece, less a new incomplete tail.
  std::string take(std::string_view piece);
  // U+FFFD when bytes are still held back at the end of the answer, else "".
  std::string finish();

 private:
  std::string pending_;
};

}  // namespace llm::llm
